// libFuzzer target: the notebook core on two or three computers sharing their
// data folder through the model of a sync tool (tests/model). The input is
// the schedule: every choice of the model (how many computers, which form,
// each user step and tool step and what it works on) is taken from the next
// input bytes, and the schedule ends with them; then the tool settles and
// the model's invariants are checked, as tst_model checks them for seeds.
#include "FuzzSupport.h"

#include "model/World.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Long schedules add little that short ones do not reach, and cost
    // seconds each.
    if (size > 2048)
        return 0;
    model::ByteChoices choices(data, size);
    const model::Outcome outcome = model::Run(choices, model::TempRoot());
    // LOCKBOX_MODEL_CHECK picks the invariants, as for tst_model.
    const QStringList violations = model::Checked(outcome);
    if (!violations.isEmpty())
        fuzz::Fail("%s\n%s", qPrintable(violations.join(QLatin1Char('\n'))),
                   qPrintable(outcome.trace.join(QLatin1Char('\n'))));
    return 0;
}
