// Event queries.
// Not yet written: each handler here answers that its query type is not available.
#include "query/UQuery.h"
#include "support/CodePage.h"
#include "support/Errors.h"

namespace zarn {
void TQuery::QueryEventsLatest() { RaiseError("Этот тип запроса пока недоступен"_w); }
void TQuery::QueryEventsCurrent() { RaiseError("Этот тип запроса пока недоступен"_w); }
void TQuery::QueryEventsArchive() { RaiseError("Этот тип запроса пока недоступен"_w); }
}  // namespace zarn
