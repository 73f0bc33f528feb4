/*
 * Sorts a candidate master password into refused, questionable or fine, keeping no state. Session
 * shows a SealingRefusal text as a refusal that ends the attempt, but passes a WeakPasswordWarning
 * on as a question the user may accept.
 */
#include "PasswordChoice.h"

#include "lockbox_config.h"
#include "store/PasswordStrength.h"
#include "store/Settings.h"

#include <cmath>

namespace notebook
{

bool IsInitialPassword(const QByteArray &password)
{
    // The comparison Session::PasswordRight uses for a notebook in the clear, so both agree on
    // what counts as the same password.
    return settings::PasswordMatches(password, QByteArrayLiteral(LOCKBOX_INITIAL_PASSWORD));
}

QString SealingRefusal(const QByteArray &password, bool english)
{
    if (password.isEmpty())
        return english ? QStringLiteral("An empty master password cannot seal the notebook: "
                                        "anyone could open it.")
                       : QStringLiteral("主密码不能为空：加密保存的密码箱只靠主密码保护，"
                                        "空密码谁都能打开！！！");
    if (IsInitialPassword(password))
        return english ? QStringLiteral("The initial master password cannot seal the notebook: "
                                        "the help window shows it to everyone.")
                       : QStringLiteral("初始密码不能用来加密保存：帮助窗口里谁都看得到它！！！");
    return {};
}

QString WeakPasswordWarning(const QString &typed, bool english)
{
    // Rated as text, not bytes: Session::CheckSeal decodes its code page 936 bytes first.
    const passwordstrength::Estimate estimate = passwordstrength::Assess(typed);
    if (estimate.level != passwordstrength::Level::Weak)
        return {};
    // The exponent is rounded to one decimal: 4.27 becomes 42.7, then 43, and shows as 10^4.3.
    if (english)
        return QStringLiteral("This master password is weak: about 10^%1 guesses find it. "
                              "Sealing does not hold against a password that is guessed.")
            .arg(std::round(estimate.log10Guesses * 10) / 10);
    return QStringLiteral("这个主密码很弱（%1），别人很容易猜到；加密保存挡不住猜得到的密码。"
                          "仍要使用它吗？")
        .arg(passwordstrength::Describe(estimate));
}

} // namespace notebook
