#pragma once
// Response headers as the HTTP layer hands them on: in arrival order, names
// lower-cased, a repeated name kept once per occurrence (set-cookie repeats).

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::gateway {

using HeaderMap = std::vector<std::pair<std::string, std::string>>;

/// The value of the first header named `lower_name`; names compare without
/// regard to ASCII case, so a map filled by hand matches too.
std::optional<std::string_view> first_header(const HeaderMap& headers, std::string_view lower_name);

/// Every value of the headers named `lower_name`, in arrival order.
std::vector<std::string_view> header_values(const HeaderMap& headers, std::string_view lower_name);

}  // namespace velmora::gateway
