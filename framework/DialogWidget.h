// The Qt window of a Dialog: turns Qt's events into the dialog's messages.
#pragma once

#include <QDialog>

namespace fw {

class Dialog;

class DialogWidget : public QDialog {
public:
    explicit DialogWidget(Dialog& owner, QWidget* parent);

    void done(int result) override;
    void reject() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    unsigned SizeType() const;

    Dialog& m_owner;
    bool m_bEnding = false;
};

}  // namespace fw
