// The client's reading of a reply: bytes cut into reads, the end of the connection, the size
// limit, and the body decoded as the client hands it on.
#include "../fuzz_support.h"
#include "net/http/http_message.h"

using namespace vv;

namespace {

struct Outcome {
    HttpMessageParser::State state;
    HttpMessageParser::Message message;
};

// Feeds pieces of `chunk` bytes, or the whole stream when chunk is 0, until the parser leaves
// Reading; whatever follows that point is never fed.
Outcome parse(const QByteArray &stream, HttpMessageParser::Limits limits, qsizetype chunk, bool eof)
{
    HttpMessageParser parser(HttpMessageParser::Kind::Response, limits);
    for (qsizetype at = 0; at < stream.size() && parser.state() == HttpMessageParser::State::Reading;) {
        const QByteArray piece = stream.mid(at, chunk > 0 ? chunk : stream.size());
        const qsizetype used = parser.feed(piece);
        FUZZ_CHECK(used >= 0 && used <= piece.size());
        // A parser that wants more must have used the whole piece, since the loop steps on by the
        // piece's size and would lose any remainder.
        if (parser.state() == HttpMessageParser::State::Reading)
            FUZZ_CHECK(used == piece.size());
        at += piece.size();
    }
    if (eof)
        parser.feedEof();
    // The message is taken in every state, so callers must look at the state before reading it.
    return {parser.state(), parser.takeMessage()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    // Bit 0 picks the tight limits, bit 1 the end of the connection, the rest a read size of 1 to
    // 64. Setup 11 gives tight limits, an end and reads of 1 + 2 = 3 bytes.
    const quint8 setup = in.byte();
    const HttpMessageParser::Limits limits =
        (setup & 1) ? HttpMessageParser::Limits{128, 32} : HttpMessageParser::Limits{64 * 1024, 4 * 1024 * 1024};
    const bool eof = setup & 2;
    const qsizetype chunk = 1 + (setup >> 2);
    const QByteArray stream = in.rest();

    const Outcome whole = parse(stream, limits, 0, eof);
    const Outcome pieces = parse(stream, limits, chunk, eof);
    FUZZ_CHECK(whole.state == pieces.state);
    if (whole.state != HttpMessageParser::State::Complete)
        return 0;
    const auto &a = whole.message;
    const auto &b = pieces.message;
    FUZZ_CHECK(a.status == b.status && a.headers.items() == b.headers.items() && a.body == b.body);
    FUZZ_CHECK(a.status >= 0 && a.status <= 999);
    FUZZ_CHECK(a.body.size() <= limits.maxBodyBytes);
    const HttpBody body = decodeHttpBody(a.body);
    // UTF-8 never decodes to more UTF-16 units than it has bytes: four bytes make at most two
    // units.
    if (const auto *text = std::get_if<QString>(&body))
        FUZZ_CHECK(text->size() <= a.body.size());
    return 0;
}
