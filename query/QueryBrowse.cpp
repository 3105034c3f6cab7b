// Telemetry database browsing.
// Not yet written: each handler here answers that its query type is not available.
#include "query/UQuery.h"
#include "support/CodePage.h"
#include "support/Errors.h"

namespace zarn {
void TQuery::QueryTmsChannels() { RaiseError("Этот тип запроса пока недоступен"_w); }
void TQuery::QueryTmsRtus() { RaiseError("Этот тип запроса пока недоступен"_w); }
void TQuery::QueryTmsTs() { RaiseError("Этот тип запроса пока недоступен"_w); }
void TQuery::QueryTmsTi() { RaiseError("Этот тип запроса пока недоступен"_w); }
void TQuery::QueryTmsTii() { RaiseError("Этот тип запроса пока недоступен"_w); }
}  // namespace zarn
