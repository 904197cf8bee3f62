#include "SteadyReadout.h"

#include <QLabel>
#include <QLayout>
#include <QResizeEvent>

SteadyReadout::SteadyReadout(QLabel *label, const QColor &background)
    : QWidget(label->parentWidget()), m_label(label), m_hint(label->sizeHint()) {
    setObjectName(label->objectName() + QStringLiteral("_slot"));
    setSizePolicy(label->sizePolicy());
    setMaximumSize(label->maximumSize());
    if (QLayout *layout = parentWidget() != nullptr ? parentWidget()->layout() : nullptr) {
        delete layout->replaceWidget(label, this);
    }
    QPalette colours = palette();
    colours.setColor(QPalette::Window, background);
    setPalette(colours);
    setAutoFillBackground(true);
    label->setParent(this);
    label->move(0, 0);
    label->show();
}

void SteadyReadout::setText(const QString &text) {
    m_label->setText(text);
    // Measuring a text costs more than showing it, so only a reading longer than any before is measured.
    // Readings of one length differ in width by at most a sign against a digit: one digit's width of room
    // covers that.
    if (text.size() <= m_longest) {
        return;
    }
    m_longest = static_cast<int>(text.size());
    const int room = m_label->fontMetrics().horizontalAdvance(QLatin1Char('0'));
    const QSize wanted = (m_label->sizeHint() + QSize(room, 0)).expandedTo(m_hint);
    if (wanted != m_hint) {
        m_hint = wanted;
        updateGeometry();
    }
}

void SteadyReadout::resizeEvent(QResizeEvent *event) {
    // Fixed, so the label's own text changes stop at the label.
    m_label->setFixedSize(event->size());
}
