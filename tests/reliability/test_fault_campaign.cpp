// The worker against one failing exchange, wherever it falls: for every task the worker runs
// (faulttasks.cpp has the table), every exchange of that task and every fault of the virtual
// drive's line (dropped reply, corrupted CRC, silence, the request echoed, hang-up), the case
// is judged by what the drive holds: the work done and nothing false said, a failure reported,
// a false success, a lost write; a stall when the task ends later than its read time-outs
// allow; and connecting again afterwards must work.
//
// Each task first runs without a fault, which counts its exchanges and must succeed. The suite
// then runs one exchange per task and fault, chosen from a seed that is printed and can be set
// with KORVALA_FAULT_SEED to repeat a run; KORVALA_FAULT_CAMPAIGN=full runs every exchange
// (scripts/fault-campaign, which also prints the table). Every case prints a FAULTCASE line
// before and after it, so that a crash names its case; KORVALA_FAULT_RESUME=<row>|<fault>|<k>
// goes on after that case.
#include "faultmatrix.h"

#include <QRandomGenerator>
#include <cstdio>
#include <map>

using namespace faultmatrix;

namespace {

void print(const char *what, const QString &line)
{
    std::fprintf(stdout, "FAULTCASE %s %s\n", what, qPrintable(line));
    std::fflush(stdout);
}

QString key(const TaskRow &row, int fault, int k)
{
    return QStringLiteral("%1|%2|%3")
        .arg(QLatin1String(row.name), fault == NoFault ? QStringLiteral("none") : QLatin1String(faultNames[fault]),
             k < 0 ? QStringLiteral("count") : QString::number(k));
}

// Without a fault a task succeeds, unless the drive itself refuses it.
QString expectedClean(const TaskRow &row)
{
    return row.cleanFails ? QStringLiteral("reported") : QStringLiteral("correct");
}

QString describe(const Outcome &o)
{
    return QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8|%9")
        .arg(o.cls)
        .arg(o.queuedLost ? 1 : 0)
        .arg(o.stall ? 1 : 0)
        .arg(o.reactionMs)
        .arg(o.timeoutMs)
        .arg(o.missed ? 1 : 0)
        .arg(o.reconnectFailed ? QStringLiteral("failed") : QStringLiteral("ok"))
        .arg(o.exchanges)
        .arg(o.why.join(QStringLiteral("; ")).replace(QLatin1Char('|'), QLatin1Char('/')));
}

} // namespace

class TestFaultCampaign : public QObject
{
    Q_OBJECT
    bool full = false;
    quint32 seed = 0;
    QString resumeAfter;
    std::map<int, Outcome> cleanRuns; // by row

    const Outcome &cleanRun(int r)
    {
        auto it = cleanRuns.find(r);
        if (it == cleanRuns.end()) {
            const TaskRow &row = taskRows()[size_t(r)];
            print("START", key(row, NoFault, -1));
            Outcome clean = runCase(row, NoFault, 0, nullptr);
            if (clean.cls != expectedClean(row) || clean.bad()) // a reply late on a loaded machine
                clean = runCase(row, NoFault, 0, nullptr);
            it = cleanRuns.emplace(r, clean).first;
            print("COUNT", key(row, NoFault, -1) + QLatin1Char('|') + describe(it->second) +
                               QStringLiteral("|%1").arg(it->second.durationMs));
        }
        return it->second;
    }

private slots:
    void initTestCase()
    {
        full = qEnvironmentVariable("KORVALA_FAULT_CAMPAIGN") == QLatin1String("full");
        bool given = false;
        seed = qEnvironmentVariable("KORVALA_FAULT_SEED").toUInt(&given);
        if (!given)
            seed = QRandomGenerator::global()->generate();
        resumeAfter = qEnvironmentVariable("KORVALA_FAULT_RESUME");
        print("SEED", QString::number(seed));
    }

    void matrix_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("fault");
        for (size_t r = 0; r < taskRows().size(); ++r)
            for (int fault = VD_LINE_DROP; fault <= VD_LINE_HANGUP; ++fault)
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(taskRows()[r].name, faultNames[fault])))
                    << int(r) << fault;
    }

    void matrix()
    {
        QFETCH(int, row);
        QFETCH(int, fault);
        const TaskRow &task = taskRows()[size_t(row)];
        if (!resumeAfter.isEmpty() && !resumeAfter.startsWith(key(task, fault, 0).chopped(1)))
            QSKIP("before the case to resume after");
        const Outcome &clean = cleanRun(row);
        QVERIFY2(clean.cls == expectedClean(task) && !clean.bad() && clean.exchanges > 0,
                 qPrintable(QStringLiteral("without a fault: ") + describe(clean)));

        QList<int> ks;
        if (full) {
            for (int k = 0; k < clean.exchanges; ++k)
                ks << k;
        } else {
            QRandomGenerator pick(seed ^ quint32(row * 7919 + fault * 104729));
            ks << int(pick.bounded(quint32(clean.exchanges)));
        }
        QStringList bad;
        for (int k : ks) {
            const QString name = key(task, fault, k);
            if (!resumeAfter.isEmpty()) {
                if (name == resumeAfter)
                    resumeAfter.clear();
                continue;
            }
            print("START", name);
            const Outcome o = runCase(task, fault, k, &clean);
            print("RESULT", name + QLatin1Char('|') + describe(o));
            if (o.bad())
                bad << name + QStringLiteral(": ") + o.cls + QStringLiteral(" ") + o.why.join(QStringLiteral("; "));
        }
        QVERIFY2(bad.isEmpty(), qPrintable(bad.join(QLatin1Char('\n'))));
    }

    void cleanupTestCase() { print("END", QString::number(seed)); }
};

QTEST_GUILESS_MAIN(TestFaultCampaign)
#include "test_fault_campaign.moc"
