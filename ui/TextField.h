#pragma once
#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QValidator>

class QLabel;
class QLineEdit;

// Conversion between what the widgets hold and the code page 936 bytes the
// files keep.
QByteArray ToStored(const QString &text); // text the edits already refused to hold unencodable
QString FromStored(const QByteArray &bytes);

// Empties an edit that held a secret: its text is zeroed where the edit's
// copy was the last.
void ClearSecretEdit(QLineEdit *edit);

// Keeps an edit within a field's capacity in code page 936 bytes and keeps
// out characters that code page cannot hold. Whatever it refuses is reported
// by a hint shown beside the edit, so nothing typed is lost without a word.
//
// Typing (key presses, an input method's commits) keeps to the capacity by
// giving up the last characters typed. A paste that does not fit is refused
// whole: nothing of it goes in, and a notice under the edit says why and how
// many bytes fit; it stays until the edit's text changes. A password pasted
// from a password manager is thus never stored cut short without a word.
class ByteLimitValidator : public QValidator
{
    Q_OBJECT
public:
    ByteLimitValidator(int capacity, QLineEdit *edit);
    ~ByteLimitValidator() override;
    State validate(QString &input, int &pos) const override;

    static QString TooLongHint(int capacity);
    static QString UnencodableHint();
    // "粘贴的内容有 24 个字节，放不下，没有粘贴：这一栏最多 20 个字节（一个汉字占两个字节），
    // 现在还能放 3 个字节。"
    static QString PasteRefusedHint(int capacity, qsizetype pasted, qsizetype room);

    // The notice of a refused paste while it is shown; nullptr otherwise.
    QLabel *Notice() const;

signals:
    void refused(const QString &hint) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void hint(const QString &text) const;
    // Whether the characters just before `pos` in `input` came from the
    // clipboard, from the primary selection, or from a drop.
    bool pasted(const QString &input, int pos, QString *what) const;
    void showNotice(const QString &text) const;
    void hideNotice() const;

    int capacity_;
    QLineEdit *edit_;
    // The text the edit last held, as last validated, and its cursor.
    mutable QString accepted_;
    mutable int acceptedPos_ = 0;
    // The text selected before the last change, put back after a refused
    // paste: the paste took it away.
    int selectionStart_ = -1;
    int selectionLength_ = 0;
    // The text dropped on the edit while the drop is being taken in.
    QString dropped_;
    mutable QPointer<QLabel> notice_;
    // The edit's text when the notice was shown.
    mutable QString noticedText_;
};

// Installs the limit on the edit and returns it.
ByteLimitValidator *InstallByteLimit(QLineEdit *edit, int capacity);

// Keeps a password edit away from input methods, its text shown or hidden:
// an input method composes what is typed in a window of its own, may keep it
// in its history and offer it again elsewhere, so a password typed through
// one would leave the program. Qt hands a password edit to the input method
// with no more than a hint, gives it back in full when the text is shown
// (echo mode Normal) and again after a read-only spell; the edit now answers
// Qt's question whether it takes an input method with no, whatever its echo
// mode. Every other edit keeps the input method: websites, user names and
// remarks are typed in Chinese.
void KeepInputMethodOff(QLineEdit *edit);
