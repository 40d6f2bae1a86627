// The message service's reply handling on whatever a server (or something posing as one) may
// answer: UpdateChecker::interpret, which turns a status-200 body into the message shown and
// the disconnect order. A body without the reply token says nothing; what is shown comes from
// the body itself.
#include <QByteArray>
#include <QString>

#include "updatechecker.h"

namespace {
void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    const UpdateChecker::Reply reply = UpdateChecker::interpret(body);
    const QByteArray text = body.left(body.indexOf('\0') < 0 ? body.size() : body.indexOf('\0'));
    if (!text.contains("KORVALAREPLY")) {
        check(reply.html.isEmpty() && !reply.mustDisconnect);
        return 0;
    }
    // What is shown comes from the body before its first zero byte, one byte per character.
    check(reply.html.size() <= text.size());
    for (const QChar c : reply.html)
        check(c.unicode() != 0 && c.unicode() < 256);
    return 0;
}
