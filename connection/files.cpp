// Settings file tasks: the worker's set saved to and loaded from a .zev file.
#include "connection.h"

void Connection::saveSettingsFile()
{
    QString fileName;
    Parameters copy;
    {
        std::lock_guard<std::mutex> lock(taskMutex);
        fileName = settingsFileName;
        copy = parameters;
    }
    const QString result = copy.saveToFile(fileName);
    if (!result.isEmpty())
        fail(result);
}

void Connection::loadSettingsFile()
{
    // Read and checked outside the lock, so that the window's next post never waits for a file.
    QString fileName;
    Parameters copy;
    {
        std::lock_guard<std::mutex> lock(taskMutex);
        fileName = settingsFileName;
        copy = parameters;
    }
    const QString result = copy.loadFromFile(fileName);
    if (result.isEmpty() || result.startsWith(QLatin1String("Warning"))) {
        std::lock_guard<std::mutex> lock(taskMutex);
        parameters = copy;
        ++parametersGeneration; // a download running meanwhile leaves the file's values alone
    }
    if (result.startsWith(QLatin1String("Warning")))
        emit error(result);
    else if (!result.isEmpty())
        fail(result);
    if (result.isEmpty() || result.startsWith(QLatin1String("Warning")))
        emit parametersRetreived(copy, true);
}
