#pragma once

#include "ComPort.h"
#include "ErrorBox.h"

#include <QWidget>

#include <functional>

class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class TPortComboBox;
class TServoScrollBar;

// Where a window of `size` goes on a screen: centred in its available area,
// but never with its top-left corner, where the title bar is, outside it.
QPoint WindowPlace(const QRect& available, const QSize& size);

// The program's one window: eight channel strips, the port, address and
// delay selections, and the port to the board.
class TForm1 : public QWidget {
    Q_OBJECT

public:
    explicit TForm1(PortNames portNames = PortNames::System(), ErrorBox errorBox = ShowErrorBox,
                    QWidget* parent = nullptr);

    QPushButton *Button1, *Button2, *Button3, *Button4, *Button5, *Button6, *Button7, *Button8;
    TServoScrollBar *ScrollBar1, *ScrollBar2, *ScrollBar3, *ScrollBar4, *ScrollBar5, *ScrollBar6, *ScrollBar7,
        *ScrollBar8;
    QGroupBox* GroupBox1;
    QLabel* Panel1;
    QGroupBox* GroupBox2;
    QGroupBox* GroupBox3;
    QLabel* Panel2;
    QLabel* Panel3;
    QGroupBox *GroupBox4, *GroupBox5, *GroupBox6, *GroupBox7, *GroupBox8;
    QLabel *Panel4, *Panel5, *Panel6, *Panel7, *Panel8;
    TComPort ComPort1;
    QLabel* Label1;
    TPortComboBox* ComboPort;
    QComboBox* ComboIP;
    QGroupBox *GroupBox9, *GroupBox10, *GroupBox11, *GroupBox12, *GroupBox13;
    QComboBox* ComboDelay1;

    // Each raises its failure; the window reports it when the handler runs
    // from a user's action.
    void ScrollBar1Change();
    void ScrollBar2Change();
    void ScrollBar3Change();
    void ScrollBar4Change();
    void ScrollBar5Change();
    void ScrollBar6Change();
    void ScrollBar7Change();
    void ScrollBar8Change();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void Button5Click();
    void Button6Click();
    void Button7Click();
    void Button8Click();
    void ComboPortDropDown();
    void ComboPortChange();

    TServoScrollBar* ScrollBar(int channel) const;
    QLabel* Panel(int channel) const;
    QPushButton* Button(int channel) const;
    QGroupBox* GroupBox(int channel) const;

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void BuildLayout();
    // The background: the theme's button face.
    void UseButtonFace();
    // Centres the window, with its frame where that is known.
    void PlaceOnScreen();
    // The window's icon, for its title bar, the taskbar and Alt+Tab.
    void ShowIcon();
    void BuildSetupRow();
    // Makes channel N's frame, readout, slider and Center button, and
    // records them with the channel's two handlers.
    void BuildStrip(int channel, QGroupBox*& frame, QLabel*& readout, TServoScrollBar*& slider, QPushButton*& button,
                    std::function<void()> change, std::function<void()> click);
    void NameControls();
    void BindEvents();
    void ChannelChange(int channel);
    void CenterClick(int channel);
    void ShowPosition(int channel, int position);
    // Runs a handler for a user's action; a failure ends it and is reported.
    void Dispatch(const std::function<void()>& handler);
    void ReportFailure(const QString& text);

    ErrorBox m_errorBox;
    bool m_framed = false;  // placed with its frame known
    bool m_painted = false; // its first frame drawn

    // What makes up channel N, at N - 1.
    struct Strip {
        QGroupBox* frame;
        QLabel* readout;
        TServoScrollBar* slider;
        QPushButton* button;
        std::function<void()> change; // ScrollBarNChange
        std::function<void()> click;  // ButtonNClick
    };
    Strip m_strips[8];
};
