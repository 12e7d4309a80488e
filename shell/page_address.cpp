/*
 * Cuts an absolute address into its origin and its path by plain searching, without validating it
 * or changing its case. Both functions rest on one helper that finds where the authority lies, and
 * each has its own fallback when there is no scheme.
 */
#include "shell/page_address.h"

namespace ventrel {
namespace {

// Where the authority of `address` starts and ends, or npos when there is no "scheme://".
struct Authority {
  size_t begin = std::string_view::npos;
  size_t end = std::string_view::npos;
};

Authority authority_of(std::string_view address) {
  const size_t separator = address.find("://");
  if (separator == std::string_view::npos || separator == 0) return {};
  const size_t begin = separator + 3;
  size_t end = address.find_first_of("/?#", begin);
  if (end == std::string_view::npos) end = address.size();
  return {begin, end};
}

}  // namespace

std::string origin_of(std::string_view address) {
  const Authority authority = authority_of(address);
  if (authority.begin == std::string_view::npos) return "";
  std::string_view host_port = address.substr(authority.begin, authority.end - authority.begin);
  if (const size_t at = host_port.rfind('@'); at != std::string_view::npos) host_port.remove_prefix(at + 1);
  std::string origin(address.substr(0, authority.begin));
  origin += host_port;
  return origin;
}

std::string path_of(std::string_view address) {
  const Authority authority = authority_of(address);
  if (authority.begin == std::string_view::npos) return "/";
  // Without a path, `authority.end` can equal the address's size; substr accepts that and gives an
  // empty view.
  std::string_view rest = address.substr(authority.end);
  rest = rest.substr(0, rest.find_first_of("?#"));
  return rest.empty() ? "/" : std::string(rest);
}

}  // namespace ventrel
