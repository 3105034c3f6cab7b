// Instant values and the analog archive.
// Not yet written: each handler here answers that its query type is not available.
#include "query/UQuery.h"
#include "support/CodePage.h"
#include "support/Errors.h"

namespace zarn {
void TQuery::QueryInstant() { RaiseError("Этот тип запроса пока недоступен"_w); }
void TQuery::QueryRetro() { RaiseError("Этот тип запроса пока недоступен"_w); }
}  // namespace zarn
