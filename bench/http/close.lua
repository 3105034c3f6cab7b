-- wrk script: one request per connection, as the gateway serves them. Every
-- request asks the server to close the connection; wrk opens a new one for
-- the next request. At the end one machine-readable line is printed:
--   RESULT requests=N seconds=S rps=R errors=E non2xx=X p50_ms=A p99_ms=B
wrk.headers["Connection"] = "close"

done = function(summary, latency, requests)
  local seconds = summary.duration / 1e6
  local e = summary.errors
  local errors = e.connect + e.read + e.write + e.timeout
  io.write(string.format(
    "RESULT requests=%d seconds=%.2f rps=%.1f errors=%d non2xx=%d p50_ms=%.2f p99_ms=%.2f\n",
    summary.requests, seconds, summary.requests / seconds, errors, e.status,
    latency:percentile(50) / 1000, latency:percentile(99) / 1000))
end
