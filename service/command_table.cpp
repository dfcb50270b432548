// The table from method name to command handler; a method without a handler
// has no entry and is answered like any unknown method.
#include "service/command_table.h"

#include "service/printer_process.h"

namespace {

// Fills a map by chained calls, so the table reads as one list of rows.
template <typename Key, typename Value>
class CreateMap {
public:
    CreateMap(const Key& key, const Value& value) { m_map[key] = value; }

    CreateMap& operator()(const Key& key, const Value& value) {
        m_map[key] = value;
        return *this;
    }

    operator std::map<Key, Value>() const { return m_map; }

private:
    std::map<Key, Value> m_map;
};

}  // namespace

// One row a method: its wire name and its handler.
// clang-format off
const CommandTable s_commandTable =
    CreateMap<std::string, RequestHandler>("GetPrinterStatus", PrinterProcess::GetPrinterStatus)
        ("GetAllError", PrinterProcess::GetAllError)
        ("DiscoverPrinter", PrinterProcess::DiscoverPrinter)
        ("SearchPrinter", PrinterProcess::SearchPrinter)
        ("StartPrinter", PrinterProcess::StartPrinter)
        ("EndPrinter", PrinterProcess::EndPrinter)
        ("NozzleCheck", PrinterProcess::NozzleCheck)
        ("HeadCleaning", PrinterProcess::HeadCleaning)
        ("MultipleHeadCleaning", PrinterProcess::MultipleHeadCleaning)
        ("CirculateInkCartridge", PrinterProcess::CirculateInkCartridge)
        ("PreheatHeater", PrinterProcess::PreheatHeater)
        ("SetBuzzer", PrinterProcess::SetBuzzer)
        ("Update", PrinterProcess::Update)
        ("Test", PrinterProcess::Test)
        ("Flush", PrinterProcess::Flush)
        ("GetServiceDataBase64", PrinterProcess::GetServiceDataBase64);
// clang-format on
