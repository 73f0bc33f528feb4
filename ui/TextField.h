#pragma once
#include <QByteArray>
#include <QString>
#include <QValidator>

class QLineEdit;

// Conversion between what the widgets hold and the code page 936 bytes the
// files keep.
QByteArray ToStored(const QString &text); // text the edits already refused to hold unencodable
QString FromStored(const QByteArray &bytes);

// Zeroes a text once `text` is its last copy (a copy shared with a widget or
// the clipboard is that one's to go), then empties it.
void WipeText(QString &text);
// Empties an edit that held a secret: its text is zeroed where the edit's
// copy was the last.
void ClearSecretEdit(QLineEdit *edit);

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
