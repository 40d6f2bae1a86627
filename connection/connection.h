// The connection worker: the one thread that talks to drives.
//
// The window posts tasks (postTask and the operations below, all callable from the window's
// thread) and gets results back only as queued signals carrying copies; taskFinished follows
// every task. The run
// loop executes one task at a time on the worker thread, reports bus and device errors after
// every task, and polls the drive's status while connected and idle. `taskMutex` guards the
// queue, the port and node, the parameter set when the window replaces or reads it, and the
// capture and stimulus settings.
#pragma once

#include <QList>
#include <QStringList>
#include <QString>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <mutex>

#include "capturedata.h"
#include "nodetype.h"
#include "parameters.h"
#include "statussnapshot.h"

#include "cbstatus.h"

class Connection : public QThread
{
    Q_OBJECT

public:
    // The tasks of the run loop; the numbers are their ids in the worker's diagnostics.
    enum Task {
        TaskIdle = 0,
        TaskConnect = 1,
        TaskDisconnect = 2,
        TaskApply = 3,
        TaskDownload = 4,
        TaskStatusPoll = 5,
        TaskStartCapture = 6,
        TaskDownloadCapture = 7,
        TaskQuit = 8,
        TaskDeviceErrors = 9,
        TaskClearFaults = 10,
        TaskEnable = 11,
        TaskStimulus = 12,
        TaskSaveToDrive = 14,
        TaskStartHoming = 15,
        TaskAbortHoming = 16,
        TaskSaveFile = 21,
        TaskLoadFile = 22,
        TaskScan = 23,
        TaskFirmwareUpgrade = 24,
        TaskRestart = 25,
        TaskStopStimulus = 26,
        TaskAbsoluteSetpoint = 27,
        TaskIncrementalSetpoint = 28,
        TaskRestartToLoader = 29,
        TaskMeasureMotor = 30,
    };
    Q_ENUM(Task)

    // How long the worker gives a drive for work it does without answering, and the per-byte
    // read time-outs. The defaults are the drives'; tests and benchmarks against the virtual
    // drive, whose loader and restarts are quicker, set shorter ones.
    struct DriveWaits {
        unsigned readTimeoutMs = 1000; // while connected
        unsigned scanTimeoutMs = 25;   // per address of a bus scan
        int eraseMs = 2000;            // erasing the I/O side flash
        int coreProgramMs = 22000;     // programming the QuarnelCore image
        int startFirmwareMs = 1500;    // the loader starting the new firmware
        int restartMs = 3500;          // a restart, into the firmware or the loader
        int measureMs = 8000;          // the resistance and inductance measurement
    };

    // The drive the worker is connected to, as it identified itself.
    struct DriveIdentity {
        bool connected = false;
        bool inLoader = false;       // runs its firmware loader
        QString port;
        int address = 0;
        int deviceType = 0;
        int firmwareVersion = 0;     // the loader's version while in the loader
        int coreFirmwareVersion = 0; // 0 in the loader
        int protocolVersion = 0;
    };

    Connection();
    ~Connection() override;

    // ---- Window-side operations ----
    void postTask(Task task, bool takeLock = true);
    void connectToNode(const QString &port, int node);
    void scanBus(const QString &port);
    void requestDownload();
    void requestDeviceErrors();
    void requestClearFaults();
    void setParameters(const Parameters &params);
    double parameterValue(const QString &name);
    void emitParameters();
    void setSettingsFileName(const QString &fileName);
    void setFirmwareFileName(const QString &fileName);
    void setEnableRequest(bool enable) { enableRequested = enable; }
    void setForceEnable(bool force) { forceEnable = force; }
    // Takes effect from the next task on.
    void setDriveWaits(const DriveWaits &waits);

    // The model name of a device type number, with or without the maker prefix.
    static QString deviceTypeName(int type, bool withPrefix);
    // The capture clock of a device family in Hz, or 0 for a family the program does not know.
    static double familySampleRate(int type);

    // The error text for a port that would not open, with the operating system's reason
    // (an errno value, 0 when there is none) in words that say what to do.
    static QString openFailureText(const QString &port, int error);

    // The connected drive (any thread); `connected` is false between connections.
    DriveIdentity driveIdentity()
    {
        std::lock_guard<std::mutex> lock(taskMutex);
        return identity;
    }

    // The task ids waiting to run, first is next (for diagnostics and tests).
    QList<Task> pendingTasks();

    // Capture and stimulus settings (window side, under the task lock).
    void setCaptureSettings(double sampleRateHz, int triggerIndex, const QList<bool> &channelSelected);
    void setStimulus(double level1, double duration1, double level2, double duration2, bool enable);
    // The set-point for the absolute and incremental set-point tasks.
    void setCommandedSetpoint(int32_t setpoint) { commandedSetpoint = setpoint; }
    // The parameter address whose value the status poll also reads (0 for none).
    void setDebugParamAddress(int address) { debugParamAddress = address; }
    // The capture clock of the connected drive's family in Hz (17500 until a drive says otherwise).
    double captureClockHz()
    {
        std::lock_guard<std::mutex> lock(taskMutex);
        return baseSampleRate;
    }
    // The 16 scope channels in capture order, without samples (for the window's check boxes).
    static QList<CaptureData> channelTable(double countsPerAmpere);
    // Appends capture word `n` (of those read from the drive) to its channel: `order` lists the
    // indices of the captured channels, `interval` is the time between two samples of one.
    static void distributeCaptureWord(QList<CaptureData> &channels, const QList<int> &order, int n,
                                      int32_t value, double interval);

public slots:
    // The idle tick: stream the stimulus when it is on, then poll the status.
    void connectionUpdate();

signals:
    void statusChanged(bool connecter, QString newstatus);
    void parametersRetreived(Parameters params, bool loadedFromFile);
    void error(QString);
    void plotReady(QList<CaptureData> capture);
    void updateCaptureButtonText(QString text);
    void physInputsUpdated(QString label);
    void statusRegisterUpdated(QString label);
    void faultRegisterUpdated(QString label);
    void availableBusNodes(QList<NodeType>);
    void firmwareUpgradeMsg(QString msg, bool done = false);
    void suggestDeviceRestart();
    void setpointChanged(double);
    void busy(bool busy);
    // Every status poll, after its three texts: `answered` when the drive answered every read;
    // otherwise the values are not the drive's.
    void statusPolled(StatusSnapshot status, bool answered);
    // The run loop has finished a task and reported its errors; the next task starts after this.
    // `ok` when the task ran and everything it asked of the drive (or of a file) was confirmed;
    // false when it was refused, dropped or failed. Follows every task taken off the queue.
    void taskFinished(Connection::Task task, bool ok);

protected:
    void run() override;

private:
    // Run loop.
    bool admit(Task task);
    void execute(Task task);
    // Marks the running task as failed; `fail` also reports why to the window.
    void markFailed() { taskOk = false; }
    void fail(const QString &message);

    // Parameter operations on the open bus, one exchange each; every status is ORed into
    // busStatus. Once an exchange of the task has failed they send nothing and return false;
    // true means the drive answered this one.
    bool exchangeFailed() const;
    // `result` receives the write's return item: the command status in return data form 3.
    bool writeParam(int address, int32_t value, int32_t *result = nullptr);
    bool readParams(std::initializer_list<std::pair<int, int32_t *>> reads);
    bool readParam(int address, int32_t &value);
    bool readParams2(int a1, int32_t &v1, int a2, int32_t &v2);
    bool readParams3(int a1, int32_t &v1, int a2, int32_t &v2, int a3, int32_t &v3);
    // Runs `read` (reads only: they change nothing in the drive) and, when its exchange failed,
    // once more.
    bool readOnceMore(const std::function<bool()> &read);
    bool readAndClearDeviceStatus();
    // The report after every task: the text for the error dialog, and a disconnect when the line
    // or the drive failed.
    QString commErrorReport();
    static QString errorReportText(CbStatus bus, uint32_t device, bool wasConnected);
    // Empties the queue but for the settings file tasks, posts the disconnect, and gives the
    // drive commands of the user's that were dropped, in words. Each dropped task finishes as
    // failed.
    QStringList disconnectAfterFailure();
    void orStatus(CbStatus result) { busStatus |= result; }

    // Scan, connect, identification.
    void scan();
    void connectDrive();
    bool checkVersions();
    void disconnectDrive();
    void closeBus();

    // Parameter sync and drive commands.
    bool isSupported(int index);
    void download();
    void apply();
    void applyOverride(int n);
    void restartDrive(int command);

    // Status poll.
    void pollStatus();
    // Starts the capture download once a pending capture's state reads 0 (finished).
    void checkCaptureComplete(int32_t captureState);

    // Settings files.
    void saveSettingsFile();
    void loadSettingsFile();

    Parameter parameterNamed(const QString &name);

    // A value for a 32-bit bus word: truncated toward zero, saturated at the type's limits,
    // and 0 for a value that is not a number.
    static int32_t rawForBus(double value);

    // Guarded by taskMutex.
    // Standard primitives rather than Qt's, so that the thread sanitizer sees every hand-over.
    std::mutex taskMutex;
    std::condition_variable taskCondition;
    QList<Task> taskQueue;
    QString portName = QStringLiteral("not set yet");
    int nodeAddress = 5;
    Parameters parameters;
    quint64 parametersGeneration = 0; // counts the sets the window handed over
    QString settingsFileName;
    QString firmwareFileName;

    // Set by the window without the lock, read by the worker.
    std::atomic<bool> enableRequested{false};
    std::atomic<bool> forceEnable{false};

    DriveWaits driveWaits; // guarded by taskMutex
    DriveIdentity identity; // guarded by taskMutex

    // Worker thread only. The port, node and waits are copied from the guarded ones for each pass.
    QString passPort;
    int passNode = 0;
    DriveWaits passWaits;
    int busHandle = -1;
    CbStatus busStatus = 0;
    uint32_t deviceErrors = 0;
    bool connected = false;
    bool firmwareUpgradeMode = false;
    bool restartSuggested = false;
    // The last task's line failed, or the drive has restarted: the disconnect sends nothing.
    bool lineLost = false;
    // The running task has not failed yet (see taskFinished).
    bool taskOk = true;

    int deviceType = 0;
    int firmwareVersion = 0;
    int coreFirmwareVersion = 0;
    double baseSampleRate = 17500.0; // guarded by taskMutex: the window reads it

    StatusSnapshot status;

    // Capture and stimulus state shared with the window (guarded by taskMutex).
    QList<CaptureData> captureChannels;
    double requestedSampleRate = 1000.0;
    int triggerValue = 1;
    int selectedCount = 0;
    bool capturePending = false;
    double stimulusLevel1 = 100.0, stimulusLevel2 = -100.0;
    double stimulusDuration1 = 1.0, stimulusDuration2 = 2.0;
    bool stimulusEnabled = false;
    double stimulusTime = 0.0;
    bool stimulusStarted = false;

    // What the running capture was started with: the download distributes by this, whatever the
    // window selects meanwhile. Worker thread only.
    QList<bool> captureSelection;
    double sampleInterval = 0.0;

    // Worker thread only.
    const double stimulusRate = 50.0;
    const double stimulusLeadTime = 5.0;
    int32_t bufferFreeAtStart = 2048;
    int32_t streamStep = 0;

    // Written by the window, read by the worker.
    std::atomic<int32_t> commandedSetpoint{0};
    std::atomic<int> debugParamAddress{0};

    // Capture, stimulus and drive commands.
    void startCapture();
    void downloadCapture();
    double nextStimulusSample();
    void streamStimulus();
    void saveToDrive();
    void measureMotor();

    // Firmware upgrade.
    void upgradeFirmware();
    bool programIoSide(const class FirmwareFile &file);
    bool programCore(const class FirmwareFile &file);
    bool uploadImage(const QList<quint16> &words, bool programEachBlock);
    bool checkErrors();
};
