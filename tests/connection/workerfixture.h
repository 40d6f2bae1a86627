// A connection worker talking to virtual drives over a real pseudo-terminal; the test observes
// the worker only through its signals and the drives' state.
#pragma once

#include <QSignalSpy>
#include <QtTest>
#include <memory>

#include "connection.h"
#include "virtualbus.h"

struct WorkerFixture {
    std::unique_ptr<VirtualBus> bus;
    std::unique_ptr<Connection> conn;
    std::unique_ptr<QSignalSpy> status, errors, params, nodes, firmware, plots, busy;

    bool startBus(const VirtualBusConfig &config = VirtualBusConfig())
    {
        bus = std::make_unique<VirtualBus>(config);
        std::string why;
        if (!bus->start(&why)) {
            qWarning("virtual bus: %s", why.c_str());
            return false;
        }
        return true;
    }

    void startWorker()
    {
        conn = std::make_unique<Connection>();
        status = std::make_unique<QSignalSpy>(conn.get(), &Connection::statusChanged);
        errors = std::make_unique<QSignalSpy>(conn.get(), &Connection::error);
        params = std::make_unique<QSignalSpy>(conn.get(), &Connection::parametersRetreived);
        nodes = std::make_unique<QSignalSpy>(conn.get(), &Connection::availableBusNodes);
        firmware = std::make_unique<QSignalSpy>(conn.get(), &Connection::firmwareUpgradeMsg);
        plots = std::make_unique<QSignalSpy>(conn.get(), &Connection::plotReady);
        busy = std::make_unique<QSignalSpy>(conn.get(), &Connection::busy);
    }

    QString port() const { return QString::fromStdString(bus->devicePath()); }
    VirtualDrive *drive(int index = 0) const { return bus->drive(index); }

    // Waits until the spy has more than `count` entries.
    static bool waitFor(QSignalSpy &spy, qsizetype count, int ms = 10000)
    {
        QElapsedTimer t;
        t.start();
        while (spy.size() <= count && t.elapsed() < ms)
            spy.wait(50);
        return spy.size() > count;
    }

    // The last status text seen, or empty.
    QString lastStatus() const { return status->isEmpty() ? QString() : status->last().at(1).toString(); }

    bool waitForStatus(const QString &text, int ms = 10000)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            for (const auto &args : *status)
                if (args.at(1).toString() == text)
                    return true;
            status->wait(50);
        }
        return false;
    }

    // Connects to `node` and downloads the parameters, as the window does after the node dialog.
    bool connectAndDownload(int node = 1)
    {
        const qsizetype before = params->size();
        conn->connectToNode(port(), node);
        conn->requestDownload();
        conn->requestDeviceErrors();
        return waitForStatus(QStringLiteral("Connected")) && waitFor(*params, before);
    }

    Parameters lastParameters() const { return params->last().at(0).value<Parameters>(); }

    QStringList errorTexts() const
    {
        QStringList texts;
        for (const auto &args : *errors)
            texts << args.at(0).toString();
        return texts;
    }
};
