// The drive's status, fault and input texts: status, once or after every poll.
#include "command.h"

#include <QDateTime>
#include <QJsonArray>

namespace cli {

namespace {

// One of the poll's texts with its flags: "●  Name" lines (set) or "○  Name", the reasons why
// the drive is not running marked with " !".
QJsonObject textJson(const QString &text, const QList<StatusFlag> &flags)
{
    QJsonObject o;
    o.insert(QStringLiteral("text"), text);
    QJsonArray list;
    for (const StatusFlag &f : flags) {
        QJsonObject j;
        j.insert(QStringLiteral("name"), f.name);
        j.insert(QStringLiteral("on"), f.on);
        j.insert(QStringLiteral("reasonForInactivity"), f.reason);
        list.append(j);
    }
    o.insert(QStringLiteral("flags"), list);
    return o;
}

// The poll's three texts with their flags, as one JSON document carries them.
void insertPoll(QJsonObject &doc, const DrivePoll &poll)
{
    const DrivePoll::Texts t = poll.texts();
    doc.insert(QStringLiteral("status"), textJson(t.status, poll.statusFlags()));
    doc.insert(QStringLiteral("faults"), textJson(t.faults, poll.faultFlags()));
    doc.insert(QStringLiteral("inputs"), textJson(t.inputs, poll.inputFlags()));
}

void printPoll(Ctx &c, const DrivePoll &poll, bool clearScreen)
{
    if (c.out.json()) {
        QJsonObject doc;
        doc.insert(QStringLiteral("command"), QStringLiteral("status"));
        doc.insert(QStringLiteral("port"), c.port);
        doc.insert(QStringLiteral("address"), c.address);
        doc.insert(QStringLiteral("time"), QDateTime::currentDateTime().toString(Qt::ISODateWithMs));
        insertPoll(doc, poll);
        c.out.emitDocument(doc);
        return;
    }
    const DrivePoll::Texts t = poll.texts();
    if (clearScreen)
        c.out.results("\x1b[H\x1b[2J");
    c.out.line(QStringLiteral("Status"));
    c.out.line(t.status);
    c.out.line();
    c.out.line(QStringLiteral("Faults"));
    c.out.line(t.faults);
    c.out.line();
    c.out.line(QStringLiteral("Inputs"));
    c.out.line(t.inputs);
}

// The next poll after `from` that the drive answered; false when it is lost or the wait ends.
bool nextPoll(DriveSession &s, int from, DrivePoll &poll, Outcome &o)
{
    const int ms = s.budget(DriveSession::pollExchanges, DriveSession::pollIntervalMs);
    const PollEnd end = waitForPoll(s, from, ms, [](const DrivePoll &) { return true; }, poll, o);
    if (end == PollEnd::Waited)
        o = DriveSession::waitOutcome(DriveSession::TimedOut, ms);
    return end == PollEnd::Shown;
}

} // namespace

int cmdStatus(Ctx &c)
{
    DriveSession s(c.opt.trace);
    if (const int status = openDrive(c, s); status != ExitOk)
        return status;
    // The first poll is asked for at once; the worker polls every third of a second after it.
    Outcome o;
    DrivePoll poll;
    const int m = s.mark();
    s.post(Connection::TaskStatusPoll);
    if (!nextPoll(s, m, poll, o))
        return fail(c, o);
    if (!c.opt.watch) {
        if (c.out.json())
            insertPoll(c.out.document(), poll);
        else
            printPoll(c, poll, false);
        return c.out.finish(ExitOk);
    }

    // Every poll of the worker's idle tick, until the count is reached, the user interrupts or
    // the drive is lost.
    c.out.setCompact(true);
    const bool clear = c.io.outIsTerminal && !c.out.json();
    for (int shown = 1;; ++shown) {
        if (shown > 1 && !clear)
            c.out.line();
        printPoll(c, poll, clear);
        // Nobody to show them to (a closed pipe) or nowhere to put them: watching ends.
        if (c.out.outputFailed())
            return ExitOutput;
        if (c.opt.updates > 0 && shown >= c.opt.updates)
            return ExitOk;
        if (!nextPoll(s, poll.index + 1, poll, o))
            return o.status == ExitInterrupted ? ExitOk : fail(c, o); // an interrupt is the usual end of watching
    }
}

} // namespace cli
