// Packing and unpacking of the bit-field words FLAGS and HOMING.
//
// Each word is one drive parameter edited through several window widgets (check boxes and
// three-way lists) that are not catalogue entries. The window packs its widgets into the word's
// `value` before an apply and unpacks the word after a download. Plain functions over a fixed
// table; callable from any thread.
#pragma once

#include <QHash>
#include <QList>
#include <QString>

// One widget that edits part of a bit-field word.
struct BitFieldWidget
{
    QString word;   // "FLAGS" or "HOMING"
    QString widget; // the widget's object name, e.g. "CEN", "FBH"
    bool isList;    // three-way list (index 0..2) rather than a check box
    int index1Bits; // bits set by a ticked check box or by list index 1
    int index2Bits; // bits set by list index 2 (0 for a check box)
};

// The widgets of `word` in table order; empty for any other name.
QList<BitFieldWidget> bitFieldWidgets(const QString &word);

// Builds `word` from zero out of widget states keyed by object name: for a check box any
// non-zero state means ticked (Qt::Checked is 2); for a list the item index. Missing widgets and
// list indices outside 1..2 contribute no bits.
int packBitField(const QString &word, const QHash<QString, int> &states);

// The widget states of `value`: 0 or 1 for a check box; for a list 2 if all bits of its index-2
// pattern are set, else 1 if its index-1 bit is set, else 0. The value is truncated toward zero
// and taken as a 32-bit word.
QHash<QString, int> unpackBitField(const QString &word, double value);
