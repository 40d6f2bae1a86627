/*
 * Maps the drive's bit-field words to and from per-widget states through one static table whose
 * rows are grouped by word name. bitFieldWidgets() filters that table, and both packBitField() and
 * unpackBitField() go through it, so a row added to the table is packed and unpacked with no other
 * change.
 */
#include "bitfields.h"

#include "numberforms.h"

namespace {

struct Row
{
    const char *word;
    const char *widget;
    bool isList;
    int index1Bits;
    int index2Bits;
};

// FBH: Off, Enabled (non-inverted), Enabled (inverted). HME: Disabled, Homing on external
// command, Homing on power-on. HMS: No home switch search, Negative, Positive. HMI: No index
// pulse search, Negative direction, Positive direction.
const Row rows[] = {
    {"FLAGS", "CEN", false, 0x0001, 0},
    {"FLAGS", "CED", false, 0x0004, 0},
    {"FLAGS", "FBI", false, 0x0008, 0},
    {"FLAGS", "AXI", false, 0x0010, 0},
    {"FLAGS", "CEP", false, 0x0020, 0},
    {"FLAGS", "CIS", false, 0x0800, 0},
    {"FLAGS", "FBH", true, 0x4000, 0x6000},
    {"FLAGS", "BAP", false, 0x8000, 0},
    {"HOMING", "HME", true, 0x80, 0xA0},
    {"HOMING", "HFO", false, 0x40, 0},
    {"HOMING", "HMS", true, 0x08, 0x0C},
    {"HOMING", "HMI", true, 0x10, 0x12},
};

} // namespace

QList<BitFieldWidget> bitFieldWidgets(const QString &word)
{
    QList<BitFieldWidget> result;
    for (const Row &r : rows) {
        if (word == QLatin1String(r.word)) {
            result.append({QString::fromLatin1(r.word), QString::fromLatin1(r.widget), r.isList,
                           r.index1Bits, r.index2Bits});
        }
    }
    return result;
}

int packBitField(const QString &word, const QHash<QString, int> &states)
{
    int packed = 0;
    for (const BitFieldWidget &w : bitFieldWidgets(word)) {
        const int state = states.value(w.widget, 0);
        if (!w.isList) {
            if (state != 0)
                packed |= w.index1Bits;
        } else if (state == 1) {
            packed |= w.index1Bits;
        } else if (state == 2) {
            packed |= w.index2Bits;
        }
    }
    return packed;
}

QHash<QString, int> unpackBitField(const QString &word, double value)
{
    const qint32 bits = truncToInt32(value);
    QHash<QString, int> states;
    for (const BitFieldWidget &w : bitFieldWidgets(word)) {
        // The index-2 pattern is tested first because it contains the index-1 bit: for FBH, 0x6000
        // unpacks to 2 and 0x4000 alone to 1; for HMI, 0x12 unpacks to 2 and 0x10 alone to 1.
        if (w.isList && (bits & w.index2Bits) == w.index2Bits)
            states.insert(w.widget, 2);
        else
            states.insert(w.widget, (bits & w.index1Bits) != 0 ? 1 : 0);
    }
    return states;
}
