// Group 4, report building: buildScopeReport, the page the window shows after every capture,
// for 16 channels of 125 samples and for 1 channel of 2000 samples (the capture buffer's 2000
// words either way), with the catalogue's parameter table. CPU time of this thread per page.
// The page also goes to the debug log, as in the program; bench/run sends standard error to a
// file, and the second pair of rows shows the same pages with that log category off.
#include "benchcommon.h"
#include "catalogue.h"
#include "connection.h"
#include "drive.h"
#include "parameters.h"
#include "scopereport.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <cmath>

namespace {

QList<CaptureData> capture(int channels)
{
    QList<CaptureData> table = Connection::channelTable(drive::countsPerAmpere);
    QList<int> order;
    for (int i = 0; i < channels; ++i) {
        table[i].selected = true;
        order.append(i);
    }
    const double interval = 1.0 / 17500.0 * channels;
    for (int n = 0; n < 2000; ++n) {
        // A waveform with a few digits, as measured signals have.
        const int32_t word = int32_t(std::lround(3000.0 * std::sin(n * 0.05) + (n % 7) * 13));
        Connection::distributeCaptureWord(table, order, n, word, interval);
    }
    return table;
}

double microsecondsPerPage(const QList<CaptureData> &channels, const QString &table, int reps)
{
    std::vector<double> us;
    const QDateTime when = QDateTime::currentDateTime();
    qsizetype size = 0;
    for (int i = 0; i < reps; ++i) {
        const double t0 = threadCpuSeconds();
        const QString page = buildScopeReport(channels, table, QStringLiteral("Lumo Pro"), when);
        us.push_back((threadCpuSeconds() - t0) * 1e6);
        size += page.size();
    }
    return size > 0 ? median(us) : 0.0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Parameters params;
    buildCatalogue(params);
    const QString table = params.toHtml();
    const QList<CaptureData> sixteen = capture(16);
    const QList<CaptureData> one = capture(1);
    const int reps = 41;
    (void)microsecondsPerPage(sixteen, table, 3); // warm-up

    const double logged16 = microsecondsPerPage(sixteen, table, reps);
    const double logged1 = microsecondsPerPage(one, table, reps);
    QLoggingCategory::setFilterRules(QStringLiteral("korvala.params.debug=false"));
    const double quiet16 = microsecondsPerPage(sixteen, table, reps);
    const double quiet1 = microsecondsPerPage(one, table, reps);

    printf("\nGroup 4: report building, buildScopeReport (thread CPU per page, median of %d)\n\n",
           reps);
    printf("| group | figure | value | goal | verdict |\n|---|---|---|---|---|\n");
    printRow("4 report", "16 channels of 125 samples", fixed(logged16, 0) + " µs");
    printRow("4 report", "1 channel of 2000 samples", fixed(logged1, 0) + " µs");
    printRow("4 report", "16 channels of 125 samples, page not logged", fixed(quiet16, 0) + " µs");
    printRow("4 report", "1 channel of 2000 samples, page not logged", fixed(quiet1, 0) + " µs");
    return 0;
}
