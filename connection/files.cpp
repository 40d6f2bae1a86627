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
        emit error(result);
}

void Connection::loadSettingsFile()
{
    QString result;
    Parameters copy;
    {
        std::lock_guard<std::mutex> lock(taskMutex);
        result = parameters.loadFromFile(settingsFileName);
        copy = parameters;
    }
    if (!result.isEmpty())
        emit error(result);
    if (result.isEmpty() || result.startsWith(QLatin1String("Warning")))
        emit parametersRetreived(copy, true);
}
