#pragma once
// Shared by the fuzz entry points: a Qt application for code that wants one, a reader that cuts
// the fuzzer's bytes into the values an entry point needs, and a check that stops the run.
#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace vv::fuzz {

inline void ensureApplication()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    new QCoreApplication(argc, argv); // lives for the whole run
}

[[noreturn]] inline void fail(const char *what, const char *file, int line)
{
    std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", what, file, line);
    std::abort();
}

// Reads front to back; past the end every read gives zero or nothing.
class Input {
public:
    Input(const uint8_t *data, size_t size) : data_(reinterpret_cast<const char *>(data)), size_(qsizetype(size)) {}

    bool empty() const { return pos_ >= size_; }
    quint8 byte() { return empty() ? 0 : quint8(data_[pos_++]); }
    quint16 u16() { return quint16(byte() | (quint16(byte()) << 8)); }
    // The next piece, up to a 0x00 byte or the end (the 0x00 is used up).
    QByteArray piece()
    {
        const qsizetype start = pos_;
        while (pos_ < size_ && data_[pos_] != '\0')
            ++pos_;
        QByteArray out(data_ + start, pos_ - start);
        if (pos_ < size_)
            ++pos_;
        return out;
    }
    QString text() { return QString::fromUtf8(piece()); }
    QByteArray rest()
    {
        QByteArray out(data_ + pos_, size_ - pos_);
        pos_ = size_;
        return out;
    }

private:
    const char *data_;
    qsizetype size_;
    qsizetype pos_ = 0;
};

} // namespace vv::fuzz

#define FUZZ_CHECK(cond)                                                                                               \
    do {                                                                                                               \
        if (!(cond))                                                                                                   \
            ::vv::fuzz::fail(#cond, __FILE__, __LINE__);                                                               \
    } while (false)
