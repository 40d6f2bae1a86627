// The settings file reader on whatever a file may hold.
//
// The input is written to a file and loaded into the catalogue with a connected drive's type
// (so that the device-type warning is reached too). A load that is refused must leave the set
// as it was; a set that loaded must save and load back. A finding is a sanitizer report, a
// broken rule below or a load that takes too long.
#include <QDir>
#include <QFile>
#include <QString>
#include <unistd.h>

#include "catalogue.h"
#include "parameters.h"

namespace {
void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

bool loaded(const QString &result)
{
    return result.isEmpty() || result.startsWith(QLatin1String("Warning"));
}

Parameters connectedCatalogue()
{
    Parameters set;
    buildCatalogue(set);
    Parameter type = set.get(QStringLiteral("HWTYPE"));
    type.value = 11001;
    set.set(type);
    return set;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QString dir = QDir::tempPath() + QStringLiteral("/korvala-fuzz-settings-%1").arg(getpid());
    static const bool made = QDir().mkpath(dir);
    static const Parameters start = connectedCatalogue();
    check(made);
    const QString input = dir + QStringLiteral("/input.zev");
    const QString output = dir + QStringLiteral("/output.zev");
    {
        QFile file(input);
        check(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        check(file.write(reinterpret_cast<const char *>(data), qint64(size)) == qint64(size));
    }

    Parameters set = start;
    const QString result = set.loadFromFile(input);
    if (!loaded(result)) {
        check(set == start);
        return 0;
    }
    QFile::remove(output);
    check(set.saveToFile(output).isEmpty());
    Parameters again = start;
    check(loaded(again.loadFromFile(output)));
    return 0;
}
