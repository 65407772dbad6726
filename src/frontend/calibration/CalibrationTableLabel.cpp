/*
 * Lays out tab-separated text as aligned columns. cells splits the text, columnWidths measures the
 * cells, and both sizeHint and paintEvent build on these two, so the space asked for matches what
 * is drawn. Nothing is cached: a new text or font counts at the next call.
 */
#include "frontend/calibration/CalibrationTableLabel.h"

#include <QFontDatabase>
#include <QPainter>

CalibrationTableLabel::CalibrationTableLabel(QWidget* parent) : QLabel(parent)
{
    // The desktop's fixed-pitch font at the size of the dialog's text, so that the digits of a
    // column line up too.
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // A font set in pixels reports a point size of -1; the fixed font then keeps its own size.
    if (font().pointSizeF() > 0)
        fixed.setPointSizeF(font().pointSizeF());
    setFont(fixed);
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::NoTextInteraction);
}

QVector<QStringList> CalibrationTableLabel::cells() const
{
    QVector<QStringList> rows;
    int columns = 0;
    for (const QString& line : text().split(QLatin1Char('\n'))) {
        QStringList row;
        for (const QString& cell : line.split(QLatin1Char('\t'))) {
            const QString trimmed = cell.trimmed();
            if (!trimmed.isEmpty())
                row << trimmed;
        }
        if (row.isEmpty())
            continue;
        columns = qMax(columns, row.size());
        rows << row;
    }
    for (QStringList& row : rows) {
        // Padding goes in front: a header of 4 names above rows of a label and 4 values gets one
        // empty cell, which puts the names over the values.
        while (row.size() < columns)
            row.prepend(QString());
    }
    return rows;
}

int CalibrationTableLabel::columnGap() const
{
    return fontMetrics().horizontalAdvance(QStringLiteral("000"));
}

QVector<int> CalibrationTableLabel::columnWidths(const QVector<QStringList>& rows) const
{
    QVector<int> widths;
    const QFontMetrics metrics = fontMetrics();
    for (const QStringList& row : rows) {
        // Columns added here start with a width of 0.
        widths.resize(qMax(widths.size(), row.size()));
        for (int c = 0; c < row.size(); ++c)
            widths[c] = qMax(widths[c], metrics.horizontalAdvance(row.at(c)));
    }
    return widths;
}

QSize CalibrationTableLabel::sizeHint() const
{
    const QVector<QStringList> rows = cells();
    const QVector<int> widths = columnWidths(rows);
    int width = 0;
    for (int w : widths)
        width += w;
    // Five columns have four gaps; the qMax keeps an empty text from giving a negative width.
    width += columnGap() * qMax(0, widths.size() - 1);
    const int height = fontMetrics().lineSpacing() * rows.size();
    const QMargins margins = contentsMargins();
    return QSize(width + margins.left() + margins.right() + 2 * margin(),
                 height + margins.top() + margins.bottom() + 2 * margin());
}

QSize CalibrationTableLabel::minimumSizeHint() const
{
    // Stops a layout from squeezing the label until columns are cut off.
    return sizeHint();
}

// The first column (the row labels) is aligned left, the value columns right, so numbers of
// one column end at the same place.
void CalibrationTableLabel::paintEvent(QPaintEvent*)
{
    // QLabel's own painting is not called, so the text with its raw tabs is never drawn.
    QPainter painter(this);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    const QVector<QStringList> rows = cells();
    const QVector<int> widths = columnWidths(rows);
    // Takes off the same margins that sizeHint adds.
    const QRect area = contentsRect().marginsRemoved(QMargins(margin(), margin(), margin(), margin()));
    const int lineHeight = fontMetrics().lineSpacing();
    int y = area.top();
    for (const QStringList& row : rows) {
        int x = area.left();
        for (int c = 0; c < row.size(); ++c) {
            const QRect cell(x, y, widths.at(c), lineHeight);
            painter.drawText(cell, (c == 0 ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter, row.at(c));
            x += widths.at(c) + columnGap();
        }
        y += lineHeight;
    }
}
