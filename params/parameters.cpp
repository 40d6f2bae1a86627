/*
 * The set's accessors work on a list of Parameter records and match by index or by first name.
 */
#include "parameters.h"

// Apart from its name, this is a default-constructed record: address 0, scaling 1, read-only,
// default device types.
static Parameter nullParameter()
{
    Parameter p;
    p.name = QStringLiteral("NULL");
    return p;
}

int Parameters::count() const
{
    return static_cast<int>(list.size());
}

Parameter Parameters::at(int i) const
{
    if (i < 0 || i >= count())
        return nullParameter();
    return list.at(i);
}

bool Parameters::setAt(int i, const Parameter &p)
{
    if (i < 0 || i >= count())
        return false;
    const bool changed = !(list.at(i).value == p.value);
    list[i] = p;
    return changed;
}

Parameter Parameters::get(const QString &name) const
{
    for (const Parameter &p : list) {
        if (p.name == name)
            return p;
    }
    return nullParameter();
}

bool Parameters::set(const Parameter &p)
{
    // Only the first record of a name is replaced; later records with the same name keep their old
    // contents.
    for (int i = 0; i < count(); ++i) {
        if (list.at(i).name == p.name)
            return setAt(i, p);
    }
    return false;
}

// The new record goes at the end, so catalogue order follows the order of add() calls.
void Parameters::add(qint32 addr, const QString &name, double scaling, double offset,
                     bool readonly, bool hasWidget, const QString &deviceTypes)
{
    Parameter p;
    p.addr = addr;
    p.name = name;
    p.scaling = scaling;
    p.offset = offset;
    p.readonly = readonly;
    p.hasWidget = hasWidget;
    p.deviceTypes = deviceTypes;
    list.append(p);
}

void Parameters::append(const Parameter &p)
{
    list.append(p);
}
