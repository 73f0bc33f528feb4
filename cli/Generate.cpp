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
class Generate : public Command
{
public:
    QString Name() const override { return QStringLiteral("generate"); }
    int Operands() const override { return 1; }
    bool OperandOptional() const override { return true; }

    int Execute(const Invocation &invocation) override
    {
        int length = passwordgen::DefaultLength;
        if (!invocation.operands.isEmpty()) {
            const QString &lengthText = invocation.operands[0];
            bool ok = false;
            length = lengthText.toInt(&ok);
            if (!ok || length < passwordgen::MinLength || length > passwordgen::MaxLength)
                UsageError(Tr("密码长度 %1 无效：应为 %2 到 %3 个字符。",
                              "%1 is not a password length: it must be %2 to %3 characters.")
                               .arg(lengthText)
                               .arg(passwordgen::MinLength)
                               .arg(passwordgen::MaxLength));
        }
        QByteArray line = passwordgen::Generate(length) + '\n';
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
