// One drive found by the bus scan.
//
// A plain value type sent from the worker to the window as a list (meta-types "NodeType" and
// "QList<NodeType>").
#pragma once

#include <QMetaType>
#include <QtGlobal>

struct NodeType
{
    qint32 address = 0;                 // bus address that answered
    bool inFirmwareUpgradeMode = false; // the node runs its firmware loader
    qint32 deviceType = 0;              // the node's device type (parameter 6020)
};

Q_DECLARE_METATYPE(NodeType)
