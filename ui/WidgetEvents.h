#pragma once
#include <QObject>
#include <QRgb>

class QLabel;
class QWidget;

// The pointer and key events of one control as signals, so that a window's
// handlers are connected through the guard like any other slot: the pointer
// entering or moving over it, leaving it, a left click on it (pressed and let
// go over it), and keys pressed in it.
class TWidgetEvents : public QObject
{
    Q_OBJECT
public:
    // Watches `widget`; the watcher lives as long as the widget.
    static TWidgetEvents *Of(QWidget *widget);

signals:
    void hovered();
    void left();
    void clicked();
    void keyPressed(int key);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    using QObject::QObject;
};

// The colour of a label's text.
void SetLabelColor(QLabel *label, QRgb rgb);
