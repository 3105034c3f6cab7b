// Commands.
// Not yet written: each handler here answers that its query type is not available.
#include "query/UQuery.h"
#include "support/CodePage.h"
#include "support/Errors.h"

namespace zarn {
void TQuery::QuerySwitchTs() { RaiseError("Этот тип запроса пока недоступен"_w); }
void TQuery::QuerySetTs() { RaiseError("Этот тип запроса пока недоступен"_w); }
void TQuery::QueryAckTs() { RaiseError("Этот тип запроса пока недоступен"_w); }
void TQuery::QuerySetTi() { RaiseError("Этот тип запроса пока недоступен"_w); }
void TQuery::QueryTelecontrol() { RaiseError("Этот тип запроса пока недоступен"_w); }
}  // namespace zarn
