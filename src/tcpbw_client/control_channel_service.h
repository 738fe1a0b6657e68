#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "tavri_common/http_client.h"
#include "tavri_common/json.h"
#include "tavri_net/socket_io.h"
#include "tcpbw_client/tcpbw_context.h"

namespace tavri {

// A control reply: JSON when the server labels it so, else its text.
struct ControlReply {
    int status = 0;
    bool isJson = false;
    Json json;
    std::string text;

    // The JSON text of a decoded body, else the body itself.
    std::string bodyText() const;
};

// The HTTPS control channel of one test: six POSTs under "/session/", each
// with the bearer measurement token. Its own HTTP client, not the shared one:
// none of the program's user agent, short cancels or retries apply here.
//
// A request is a blocking fetch of that client on the worker thread whose
// wait keeps serving the worker's command port, so a "cancel" is taken at
// once; when `aborted` turns true the request in flight is abandoned.
class ControlChannelService {
  public:
    ControlChannelService(const TcpbwContext& context, TcpbwLimits limits, io::WakeSource wake = {},
                          std::function<bool()> aborted = {},
                          std::shared_ptr<HttpTransport> transport = nullptr);

    // Every status is accepted; the body must be a JSON object, else
    // SessionSetupException "Unknown data received from /session/request (...)".
    Json requestSessionStart();
    void startUpload();
    void finishUpload();
    void startDownload();
    void finishDownload();
    ControlReply getUploadSamples();

    // The session request's form body, fields in their fixed order.
    static std::string sessionRequestBody(const TcpbwContext& context);
    // The base URL followed by the path, any run of slashes after the
    // scheme collapsed into one.
    static std::string joinUrl(std::string_view base, std::string_view path);

  private:
    ControlReply post(std::string_view path, std::string body, bool anyStatus);

    const TcpbwContext& context_;
    HttpClient client_;
    io::WakeSource wake_;
    std::function<bool()> aborted_;
};

}  // namespace tavri
