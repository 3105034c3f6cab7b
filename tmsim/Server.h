// The simulator's listening sockets and its clients: a Unix-domain socket
// named after the pipe and, optionally, a TCP port; one thread per client.
// A client that sends anything that is not a well-formed request is dropped;
// the others carry on.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/Posix.h"
#include "tmsim/Simulator.h"

namespace zarn::tmsim {

// Most clients served at once; further connections are closed at once.
inline constexpr std::size_t kMaxClients = 256;

class TServer {
 public:
  explicit TServer(TSimulator& sim);
  ~TServer();
  TServer(const TServer&) = delete;
  TServer& operator=(const TServer&) = delete;

  // Creates the socket `pipePath` (and its directory when missing) and, with
  // `tcp`, listens on `tcpPort` (0: any free port). False with a message.
  bool Listen(const std::string& pipePath, bool tcp, uint16_t tcpPort, std::string& error);
  // The TCP port actually listened on (0 without TCP).
  uint16_t TcpPort() const { return BoundTcpPort; }
  void Start();
  // Stops accepting, ends every client, removes the socket file.
  void Stop();

 private:
  struct TClient {
    std::thread Thread;
    std::atomic<bool> Done{false};
  };
  void AcceptLoop(int listenFd);
  void Serve(int fd, uint64_t number);
  void ReapClients(bool all);

  TSimulator& Sim;
  std::string PipePath;
  TFd PipeSocket;
  TFd TcpSocket;
  uint16_t BoundTcpPort = 0;
  std::atomic<bool> Stopping{false};
  std::vector<std::thread> Acceptors;
  std::mutex ClientsMutex;
  std::list<std::unique_ptr<TClient>> Clients;
  std::atomic<uint64_t> ClientCount{0};
};

}  // namespace zarn::tmsim
