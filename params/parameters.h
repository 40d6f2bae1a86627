// The ordered set of drive parameters, in catalogue order.
//
// Value type with shared storage: copies are cheap and cross threads in queued signals (meta-type
// "Parameters"); one thread uses a set at a time. File operations return a message: empty is
// success, "Warning..." is success with a remark, anything else an error that changed nothing.
#pragma once

#include "parameter.h"

#include <QList>
#include <QMetaType>
#include <QString>

class Parameters
{
public:
    int count() const;

    // A copy of record i. An index outside 0..count-1 yields the "NULL" record of get().
    Parameter at(int i) const;

    // Replaces record i as a whole. Returns true when the old and new `value` differ (NaN on
    // either side counts as different); changes to other fields alone return false.
    // An index outside 0..count-1 changes nothing and returns false.
    bool setAt(int i, const Parameter &p);

    // A copy of the first record named `name`; if there is none, a default record whose name is
    // "NULL". Callers test for absence by comparing the returned name with "NULL".
    Parameter get(const QString &name) const;

    // Replaces the first record named like `p` and returns the setAt() result; returns false and
    // changes nothing if the name is absent.
    bool set(const Parameter &p);

    // Appends a default record with these fields set (value, min and max 0, no visibility group).
    void add(qint32 addr, const QString &name, double scaling, double offset, bool readonly,
             bool hasWidget, const QString &deviceTypes);
    void append(const Parameter &p);

    // Settings file (.zev): see settingsfile.cpp.
    QString saveToFile(const QString &fileName) const;
    QString loadFromFile(const QString &fileName);

    // The HTML parameter table of the test report: see parametertable.cpp.
    QString toHtml() const;

    friend bool operator==(const Parameters &a, const Parameters &b) { return a.list == b.list; }
    friend bool operator!=(const Parameters &a, const Parameters &b) { return !(a == b); }

private:
    QList<Parameter> list;
};

Q_DECLARE_METATYPE(Parameters)
