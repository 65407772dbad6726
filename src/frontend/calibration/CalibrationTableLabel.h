// A calibration dialog's table of stored results. Its text stays the tab-separated table that
// the dialog builds (one line per row, the header line first), but it is drawn as aligned
// columns in the desktop's fixed-pitch font: the text's own tabs would place the columns
// wherever the default tab stops fall, and the header's leading tabs do not match the row
// labels' width. Each line's cells (split at tabs, trimmed, empty ones left out) fill the
// rightmost columns, so the header's names stand over the value columns after the row labels.
#pragma once

#include <QLabel>
#include <QStringList>
#include <QVector>

class CalibrationTableLabel : public QLabel
{
public:
    explicit CalibrationTableLabel(QWidget* parent = nullptr);

    // The cells of the text as drawn: one list per non-empty line, every list as long as the
    // widest, padded with empty cells at the front.
    QVector<QStringList> cells() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The width of each column and the space between two columns, in pixels.
    QVector<int> columnWidths(const QVector<QStringList>& rows) const;
    int columnGap() const;
};
