// Stored records read back at start: the support chat history and the connection statistics
// (sessions and days). The first byte picks the store, the rest is its stored value. What reads
// writes to text that reads to the same records, and the chat history keeps every element it read.

#include "diagnostics/connectionsession.h"
#include "fuzzinput.h"
#include "support/chatmessage.h"

namespace {

void chatHistory(const QByteArray &stored)
{
    const support::DecodedMessages read = support::decodeMessages(stored);
    if (read.messages.isEmpty()) return;
    const QByteArray written = support::encodeMessages(read.messages);
    const support::DecodedMessages reread = support::decodeMessages(written);
    fuzz::check(!reread.unreadable && reread.dropped == 0, "a written history reads back whole", written);
    fuzz::check(reread.messages.size() == read.messages.size(), "every message read is kept", written);
    for (qsizetype i = 0; i < read.messages.size(); ++i) {
        const support::Message &a = read.messages[i];
        const support::Message &b = reread.messages[i];
        fuzz::check(a.id == b.id && a.role == b.role && a.text == b.text && a.status == b.status &&
                        a.isError == b.isError,
                    "a message reads back the same", written);
        fuzz::check(qAbs(a.date.msecsTo(b.date)) <= 1, "a message keeps its date", written);
    }
    fuzz::check(support::encodeMessages(reread.messages) == written, "the history writes back the same", written);
}

template <class Record> void statistics(const QByteArray &stored)
{
    const std::optional<QList<Record>> read = statsjson::decodeArray<Record>(stored);
    if (!read) return;
    const QByteArray written = statsjson::encodeArray(*read);
    const std::optional<QList<Record>> reread = statsjson::decodeArray<Record>(written);
    fuzz::check(reread.has_value() && reread->size() == read->size(), "written statistics read back whole", written);
    fuzz::check(statsjson::encodeArray(*reread) == written, "statistics write back the same", written);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::pick(data, size, chatHistory, statistics<ConnectionSession>, statistics<DailyStats>);
    return 0;
}
