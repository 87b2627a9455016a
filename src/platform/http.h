#pragma once
#include <QString>

namespace platform {

struct HttpLimits {
    int connectMs = 3000;       // time to get a connection
    int totalMs = 20000;        // whole transfer
    qint64 maxBytes = 16 << 20; // body size
};

class HttpClient {
public:
    virtual ~HttpClient() = default;
    // GET url into the file at path; redirects are followed, only status 200
    // is accepted. On failure the file is left as it was, and false is
    // returned with a short reason in *error.
    virtual bool GetToFile(const QString& url, const QString& path, const HttpLimits& limits,
                           QString* error) = 0;
};

HttpClient& CurrentHttp();
void SetHttp(HttpClient* client);

} // namespace platform
