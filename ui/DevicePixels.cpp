#include "DevicePixels.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

TDevicePixels::TDevicePixels(QPainter* painter)
    : m_painter(painter)
    , m_toDevice(painter->deviceTransform())
{
    painter->save();
    // What is left between the world and the device (the widget's offset,
    // the scale) is undone: the world's coordinates become device pixels.
    painter->setWorldTransform(m_toDevice.inverted() * painter->worldTransform());
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setPen(Qt::NoPen);
}

TDevicePixels::~TDevicePixels()
{
    m_painter->restore();
}

QRect TDevicePixels::Pixels(const QRect& logical) const
{
    // Each edge rounded on its own, as Qt rounds a widget's own area to the
    // device pixels it may paint.
    const QRectF device = m_toDevice.mapRect(QRectF(logical));
    return QRect(QPoint(qRound(device.left()), qRound(device.top())),
                 QPoint(qRound(device.right()) - 1, qRound(device.bottom()) - 1));
}

int TDevicePixels::Width(int logical) const
{
    // Never wider than scaled: lines keep the gaps the layout leaves
    // between them.
    return std::max(1, int(std::floor(logical * std::abs(m_toDevice.m11()) + 1e-6)));
}

void TDevicePixels::Fill(const QRect& device, const QColor& colour) const
{
    m_painter->fillRect(device, colour);
}

void TDevicePixels::Frame(const QRect& device, const QColor& colour, int width) const
{
    const int w = std::min(width, std::min(device.width(), device.height()) / 2);
    if (w <= 0) {
        Fill(device, colour);
        return;
    }
    m_painter->fillRect(QRect(device.left(), device.top(), device.width(), w), colour);
    m_painter->fillRect(QRect(device.left(), device.bottom() - w + 1, device.width(), w), colour);
    m_painter->fillRect(QRect(device.left(), device.top() + w, w, device.height() - 2 * w), colour);
    m_painter->fillRect(QRect(device.right() - w + 1, device.top() + w, w, device.height() - 2 * w), colour);
}
