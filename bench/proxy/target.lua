-- wrk script of the proxy benchmark: `-- PATH HOST` after the wrk arguments.
-- PATH is the request target: "/page.html" for the origin itself, the
-- absolute "http://host:port/page.html" for a proxy. The headers give the
-- proxies' privacy filters their work. One line "result ..." at the end.
local request_text

function init(args)
  request_text = wrk.format("GET", args[1], {
    ["Host"] = args[2],
    ["User-Agent"] = "Mozilla/5.0 (X11; Linux x86_64) bench/1.0",
    ["Referer"] = "http://referrer.example.test/from/here.html",
    ["Cookie"] = "session=4f2a9c; tracker=77e1",
    ["Accept"] = "*/*",
  })
end

function request()
  return request_text
end

function done(summary, latency, requests)
  local seconds = summary.duration / 1e6
  local e = summary.errors
  io.write(string.format("result %d %.1f %.0f %d %d %d\n", summary.requests, summary.requests / seconds,
    summary.bytes / seconds, latency:percentile(50), latency:percentile(99),
    e.connect + e.read + e.write + e.status + e.timeout))
end
