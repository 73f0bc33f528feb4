#pragma once
#include <QByteArray>
#include <QString>
#include <QValidator>

class QLineEdit;

// Conversion between what the widgets hold and the code page 936 bytes the
// files keep.
QByteArray ToStored(const QString &text); // text the edits already refused to hold unencodable
QString FromStored(const QByteArray &bytes);

// Keeps an edit within a field's capacity in code page 936 bytes and keeps
// out characters that code page cannot hold. Whatever it refuses is reported
// by a hint shown beside the edit, so nothing typed is lost without a word.
class ByteLimitValidator : public QValidator
{
    Q_OBJECT
public:
    ByteLimitValidator(int capacity, QLineEdit *edit);
    State validate(QString &input, int &pos) const override;

    static QString TooLongHint(int capacity);
    static QString UnencodableHint();

signals:
    void refused(const QString &hint) const;

private:
    void hint(const QString &text) const;

    int capacity_;
    QLineEdit *edit_;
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
