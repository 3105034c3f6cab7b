// Turning one request frame of the wire protocol into the simulator's answer.
#pragma once

#include <cstdint>
#include <vector>

#include "tmsim/Simulator.h"

namespace zarn::tmsim {

enum class TDispatchResult { Answered, UnknownCall, Malformed };

// Decodes the request payload of `call`, runs it and encodes the answer
// payload. Malformed: the payload does not decode exactly (the peer is then
// dropped). The greeting is not handled here.
TDispatchResult Dispatch(TSimulator& sim, uint16_t call, const std::vector<uint8_t>& request,
                         std::vector<uint8_t>& answer);

}  // namespace zarn::tmsim
