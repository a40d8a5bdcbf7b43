// The server's side of a connection without the socket: bytes cut into reads, each complete
// request turned into an HttpRequest and routed to a handler, pipelined requests in turn, and a
// refusal ending the connection as the server does.
#include "../fuzz_support.h"
#include "core/models/register_dto.h"
#include "net/http/http_router.h"
#include "net/wire/api_route.h"

#include <vector>

using namespace vv;

namespace {

struct Outcome {
    std::vector<HttpMessageParser::Message> messages;
    HttpMessageParser::State end = HttpMessageParser::State::Reading;
};

bool same(const HttpMessageParser::Message &a, const HttpMessageParser::Message &b)
{
    return a.method == b.method && a.url == b.url && a.headers.items() == b.headers.items() && a.body == b.body
           && a.keepAlive == b.keepAlive;
}

// Feeds the stream in reads of `chunk` bytes (0: all at once), as the connection loop does.
Outcome parse(const QByteArray &stream, HttpMessageParser::Limits limits, qsizetype chunk)
{
    Outcome out;
    HttpMessageParser parser(HttpMessageParser::Kind::Request, limits);
    qsizetype at = 0;
    QByteArray pending;
    for (;;) {
        if (pending.isEmpty()) {
            const qsizetype n = chunk > 0 ? qMin(chunk, stream.size() - at) : stream.size() - at;
            pending = stream.mid(at, n);
            at += n;
        }
        if (pending.isEmpty())
            break;
        const qsizetype used = parser.feed(pending);
        FUZZ_CHECK(used >= 0 && used <= pending.size());
        pending.remove(0, used);
        if (parser.state() == HttpMessageParser::State::Reading) {
            FUZZ_CHECK(pending.isEmpty()); // a parser still reading has used every byte
            continue;
        }
        if (parser.state() != HttpMessageParser::State::Complete)
            break;
        HttpMessageParser::Message m = parser.takeMessage();
        FUZZ_CHECK(m.body.size() <= limits.maxBodyBytes);
        const bool keepAlive = m.keepAlive;
        out.messages.push_back(std::move(m));
        if (!keepAlive)
            return out; // the server closes after answering
        parser.next();
    }
    out.end = parser.state();
    return out;
}

// Answers from a body decoded as the route decodes it: 200, or 400 for a body it refuses.
template <typename Dto> QCoro::Task<HttpResponse> decodeBody(HttpRequest r)
{
    try {
        (void)Dto::fromJson(QString::fromUtf8(r.body));
        co_return HttpResponse::text(200, r.params.value(QStringLiteral("action")));
    } catch (const DecodeError &e) {
        co_return HttpResponse::text(400, e.message());
    }
}

QCoro::Task<HttpResponse> plain(HttpRequest r)
{
    co_return HttpResponse::json(
        200, QJsonObject{{QStringLiteral("deviceId"), r.queryValue(QStringLiteral("deviceId")).value_or(QString())}});
}

QCoro::Task<void> answer(const HttpHandler *handler, HttpRequest r, std::optional<HttpResponse> *out)
{
    *out = co_await (*handler)(std::move(r));
}

// The server's route table, each route answering at once.
HttpHandler routes()
{
    HttpRouter router;
    router.add("GET", apiRoutePath(ApiRoute::info), plain);
    router.add("POST", apiRoutePath(ApiRoute::hello), decodeBody<RegisterDto>);
    router.add("POST", apiRoutePath(ApiRoute::pair), decodeBody<PairDto>);
    router.add("POST", apiRoutePath(ApiRoute::show), plain);
    router.add("GET", apiRoutePath(ApiRoute::display), plain);
    router.add("GET", apiRoutePath(ApiRoute::keepAwake), plain);
    router.add("POST", apiRoutePath(ApiRoute::power) + QStringLiteral("/<action>"), decodeBody<PowerActionDto>);
    return router.handler();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::ensureApplication();
    static const HttpHandler handler = routes();
    fuzz::Input in(data, size);
    // The first byte picks tight or normal limits and the size of each read.
    const quint8 setup = in.byte();
    const HttpMessageParser::Limits limits =
        (setup & 1) ? HttpMessageParser::Limits{256, 64} : HttpMessageParser::Limits{};
    const qsizetype chunk = 1 + (setup >> 1);
    const QByteArray stream = in.rest();

    const Outcome whole = parse(stream, limits, 0);
    const Outcome pieces = parse(stream, limits, chunk);
    // How the bytes arrive must not change what they say.
    FUZZ_CHECK(whole.messages.size() == pieces.messages.size());
    for (size_t i = 0; i < whole.messages.size(); ++i)
        FUZZ_CHECK(same(whole.messages[i], pieces.messages[i]));
    FUZZ_CHECK(whole.end == pieces.end);

    for (const auto &m : whole.messages) {
        HttpRequest request = requestFromMessage(m);
        request.remoteAddress = QHostAddress(QHostAddress::LocalHost);
        std::optional<HttpResponse> response;
        answer(&handler, std::move(request), &response);
        // Every handler here answers at once, so the task has finished.
        FUZZ_CHECK(response.has_value());
        FUZZ_CHECK(response->status == 200 || response->status == 400 || response->status == 404);
    }
    return 0;
}
