/*
 * Prints one random password of a checked length, followed by a newline. The command derives from
 * Command directly, not from DatabaseCommand, so its Execute runs without the steps that lock the
 * folder and ask for the password. The length is settled first, and the generator is called only
 * with a value in its range.
 */
#include "Command.h"

#include "Terminal.h"
#include "platform/Memory.h"
#include "store/PasswordGenerator.h"
#include "transfer/Texts.h"

// generate [LENGTH]: a new password printed. It touches neither the data
// folder nor the lock, and asks for no master password: it can be made while
// lockbox runs.
namespace cli
{
using transfer::Tr;

namespace
{
// Its paragraph of --help.
const QString ChineseHelp =
    QStringLiteral("  generate [长度]  生成一个密码并输出：大小写字母、数字和符号 !@#$%^&*-_=+?\n"
                   "        各至少一个，长度 4 到 20（默认 16）。不需要主密码，不读写任何文件。\n");
const QString EnglishHelp = QStringLiteral(
    "  generate [LENGTH]  Prints a new password: upper- and lower-case letters, digits\n"
    "        and the symbols !@#$%^&*-_=+?, at least one of each; LENGTH 4 to 20\n"
    "        (16 when not given). Needs no master password and touches no file.\n");

class Generate : public Command
{
public:
    QString Name() const override { return QStringLiteral("generate"); }
    QString Help(bool english) const override { return english ? EnglishHelp : ChineseHelp; }
    // Together with OperandOptional() this means none or one, so Execute looks at operands[0] at
    // most.
    int Operands() const override { return 1; }
    bool OperandOptional() const override { return true; }

    int Execute(const Invocation &invocation) override
    {
        int length = passwordgen::DefaultLength;
        if (!invocation.operands.isEmpty()) {
            const QString &lengthText = invocation.operands[0];
            bool ok = false;
            // Text that is no whole number, or one too large for int, clears ok and yields 0. By
            // the limits in the help, 4 and 20 pass while 3 and 21 are refused.
            length = lengthText.toInt(&ok);
            if (!ok || length < passwordgen::MinLength || length > passwordgen::MaxLength)
                UsageError(Tr("密码长度 %1 无效：应为 %2 到 %3 个字符。",
                              "%1 is not a password length: it must be %2 to %3 characters.")
                               .arg(lengthText)
                               .arg(passwordgen::MinLength)
                               .arg(passwordgen::MaxLength));
        }
        QByteArray line = passwordgen::Generate(length) + '\n';
        // Declared after line, so it runs before line is destroyed and overwrites the password
        // while the buffer still exists, also when WriteAll throws.
        const auto wipe = qScopeGuard([&] { mem::Wipe(line); });
        WriteAll(invocation.io.out, line);
        return Done;
    }
};
} // namespace

std::unique_ptr<Command> MakeGenerate()
{
    return std::make_unique<Generate>();
}

} // namespace cli
