#pragma once
// A plain HTTP request as a test server received it, and the reply a test chooses for it. Replies
// can stall or break on purpose.
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vantorra_test {

struct HttpExchange {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct HttpReply {
  enum class Mode {
    Normal,
    StallBeforeHead,  // read the request, never answer
    StallBody,        // send the head and part of the body, then nothing
    Close,            // close the connection without an answer
  };
  unsigned status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  Mode mode = Mode::Normal;
};

}  // namespace vantorra_test
