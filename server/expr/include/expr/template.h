// The read-only system variables of the expression language, each taken from the current local
// time: $TIME, $HOUR, $MINUTE, $SECOND, $DATE, $DAY, $WEEKDAY, $WEEK, $MONTH, $YEAR. Template
// expansion itself is part of CDataValueStorage.
#pragma once

#include <string>
#include <string_view>

namespace expr {

// True with the value when name is a system variable; any other name leaves out unchanged.
// Any thread.
bool GetSystemVariable(std::string_view name, std::string& out);

}  // namespace expr
