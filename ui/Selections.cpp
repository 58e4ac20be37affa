/*
 * Builds the texts of the two lists and turns a shown text back into a byte: a digit or a delay is
 * parsed, a letter becomes its index among the entries, so their order matters.
 */
#include "Selections.h"

#include <limits>

QStringList AddressEntries()
{
    QStringList entries;
    for (QChar c : QStringLiteral("0123456789ABCDEF"))
        entries << QStringLiteral("  ") + c;
    entries << QStringLiteral(" ");
    return entries;
}

QStringList DelayEntries()
{
    QStringList entries;
    for (int n = 1; n <= 255; ++n) {
        if ((n >= 181 && n <= 189) || (n >= 231 && n <= 233))
            continue;
        entries << QStringLiteral("%1").arg(n, 4);
    }
    entries << QString() << QStringLiteral(" ");
    return entries;
}

int StrToInt(const QString& text)
{
    int i = 0;
    while (i < text.size() && text[i] == u' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        negative = text[i++] == u'-';
    const int digitsFrom = i;
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c < u'0' || c > u'9')
            break;
        value = value * 10 + (c.unicode() - u'0');
        // Stops once the value passes 2147483648, so that a long run of digits cannot overflow the
        // qint64; 2147483648 itself is accepted below only with a minus sign.
        if (value > qint64(std::numeric_limits<int>::max()) + 1)
            break;
    }
    if (i == digitsFrom || i != text.size() || value > qint64(std::numeric_limits<int>::max()) + (negative ? 1 : 0))
        throw EConvertError(text.toStdString());
    return int(negative ? -value : value);
}

uint8_t BoardAddress(const QString& shown)
{
    static const QStringList entries = AddressEntries();
    int address = 0;
    // Compared as text: a blank or empty selection sorts before "  0" and leaves the address 0.
    if (shown >= entries[0] && shown <= entries[9])
        address = StrToInt(shown);
    for (int k = 10; k <= 15; ++k) {
        if (shown == entries[k])
            address = k;
    }
    return uint8_t(address);
}

uint8_t StepDelay(const QString& shown)
{
    return uint8_t(StrToInt(shown));
}
