// The request head and its parameters: the text rules of the facility that
// see every byte a client sends before anything else does.
#include "fuzz/FuzzTarget.h"
#include "http/HttpCodec.h"
#include "http/StaticPath.h"

using namespace zarn;

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::AsText(data, size);
  std::size_t headEnd = FindHeadEnd(text);
  std::string_view headText = headEnd == std::string_view::npos ? text : text.substr(0, headEnd);
  std::string_view body = headEnd == std::string_view::npos ? std::string_view() : text.substr(headEnd);
  std::optional<TRequestHead> head = ParseRequestHead(headText);
  if (!head) return 0;
  std::string path, queryPart;
  SplitTarget(head->Target, path, queryPart);
  DecodeStaticPath(path);
  for (const auto& [name, value] : head->Headers) {
    if (EqualsNoCase(name, "Authorization")) ParseBasicAuthorization(value);
    if (EqualsNoCase(name, "Content-Length")) ParseContentLength(value);
  }
  std::string parameters = ParameterText(queryPart, body);
  if (CountParameters(parameters) <= 1000) {
    std::vector<std::string> pieces = SplitParameters(parameters);
    if (pieces.size() != CountParameters(parameters)) __builtin_trap();  // the two must agree
    FindParameter(pieces, "query");
  }
  return 0;
}
