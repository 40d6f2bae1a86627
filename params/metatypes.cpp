/*
 * Registers each type under the exact name the queued signals use, so that Qt can copy values
 * between threads.
 */
#include "metatypes.h"

#include "capturedata.h"
#include "nodetype.h"
#include "parameters.h"

#include <QList>
#include <QMetaType>

void registerParamsMetaTypes()
{
    qRegisterMetaType<Parameters>("Parameters");
    qRegisterMetaType<CaptureData>("CaptureData");
    qRegisterMetaType<NodeType>("NodeType");
    qRegisterMetaType<QList<CaptureData>>("QList<CaptureData>");
    qRegisterMetaType<QList<NodeType>>("QList<NodeType>");
}
