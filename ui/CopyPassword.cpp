/*
 * Prompts for another master password in a modal dialog and hands back its code page 936 bytes,
 * wiping the typed text before returning.
 */
#include "CopyPassword.h"

#include "platform/Cp936.h"
#include "platform/Memory.h"

#include <QInputDialog>
#include <QLineEdit>

std::optional<QByteArray> AskCopyPassword(QWidget *parent, const QString &path)
{
    bool ok = false;
    QString typed =
        QInputDialog::getText(parent, QStringLiteral("冲突副本的主密码"),
                              QStringLiteral("这个冲突副本是用另一个主密码加密保存的：\n%1\n"
                                             "请输入它的主密码（只用来打开这个副本）：")
                                  .arg(path),
                              QLineEdit::Password, QString(), &ok);
    std::optional<QByteArray> password;
    // An empty entry counts as a cancel: both leave nullopt.
    if (ok && !typed.isEmpty())
        password = cp936::Encode(typed);
    mem::Wipe(typed);
    return password;
}
