// Start and stop of the author server.
#include "website/kelvane/serve.h"

#include <chrono>
#include <ostream>
#include <thread>

#include "platform/base64.h"
#include "platform/random.h"
#include "platform/system.h"
#include "website/build/site_output.h"

namespace kelvane::serve {

std::string make_session_token() { return base64url_encode(random_bytes(24)); }

std::optional<int> find_free_port(int first) {
  for (int port = first; port < first + PORT_TRIES; ++port) {
    if (http::port_bindable(std::string(HOST), port)) return port;
  }
  return std::nullopt;
}

std::string banner(std::string_view url) {
  const std::string rule(64, '=');
  std::string out;
  out += rule + "\n";
  out += "  Kelvane \xE2\x80\x94 edit your website\n";
  out += rule + "\n";
  out += "  Open in your browser:  " + std::string(url) + "\n";
  out += "\n";
  out += "  Keep this window OPEN while you are editing.\n";
  out += "  Closing this window stops Kelvane (your saved work is kept).\n";
  out += rule + "\n";
  return out;
}

int main(const paths::Paths& paths, std::ostream& out, std::ostream& err) {
  // Shared with every connection thread, which may outlive this function by a moment.
  auto ctx = std::make_shared<ServeContext>();
  ctx->paths = paths;
  {
    std::filesystem::path exe;
    try {
      exe = current_executable_path();
    } catch (const std::exception&) {
      // Unknown on this system: the plan then names no executable and self-update refuses.
    }
    ctx->app = update::running_app(paths.frozen, exe);
  }
  ctx->token = make_session_token();
  std::optional<int> port = find_free_port(DEFAULT_PORT);
  if (!port) {
    err << "No free port found in range.\n";
    return 1;
  }
  ctx->port = *port;

  http::ServerOptions options;
  options.server_version = std::string(SERVER_VERSION);
  http::Server server(
      [ctx](http::Exchange& exchange) { KelvaneHandler(*ctx, exchange).handle(); }, options);
  catch_interrupt();
  try {
    server.listen(std::string(HOST), ctx->port);
  } catch (const std::exception& e) {
    err << "Could not start the server: " << e.what() << "\n";
    return 1;
  }

  std::string url = "http://" + std::string(HOST) + ":" + std::to_string(ctx->port) + "/";
  out << banner(url) << std::flush;
  try {
    std::thread([url] {
      std::this_thread::sleep_for(std::chrono::milliseconds(600));
      open_in_browser(url);  // a failure leaves the URL on the console, which is enough
    }).detach();
  } catch (const std::exception&) {
  }

  try {
    server.serve([] { return interrupted(); });
  } catch (const std::exception& e) {
    server.close();
    err << e.what() << "\n";
    return 1;
  }
  out << "\n" << STOP_LINE << "\n" << std::flush;
  server.close();
  // The last build's earlier tree may still be being deleted; leave none of it behind. A failure
  // is left to the next build, which deletes what is left before anything else and reports it.
  try {
    site::wait_for_cleanup();
  } catch (const std::exception&) {
  }
  return 0;
}

}  // namespace kelvane::serve
