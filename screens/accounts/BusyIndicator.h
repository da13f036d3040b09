#pragma once

#include "app/Theme.h"

#include <QPainter>
#include <QTimer>
#include <QWidget>

namespace bx {

/// The spinning activity indicator the account screens show while they wait: radius 20,
/// brand purple. It turns only while it is visible.
class BusyIndicator : public QWidget
{
public:
    static constexpr int Radius = 20;

    explicit BusyIndicator(QWidget* parent) : QWidget(parent)
    {
        setFixedSize(2 * Radius + 8, 2 * Radius + 8);
        m_timer.setInterval(50);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            m_angle = (m_angle + 30) % 360;
            update();
        });
    }

protected:
    void showEvent(QShowEvent*) override { m_timer.start(); }
    void hideEvent(QHideEvent*) override { m_timer.stop(); }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(Theme::BrandPurple, 4);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        const QRectF circle(4, 4, 2 * Radius, 2 * Radius);
        painter.drawArc(circle, -m_angle * 16, 270 * 16);
    }

private:
    QTimer m_timer;
    int m_angle = 0;
};

} // namespace bx
