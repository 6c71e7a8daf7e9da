#include "standin_request.h"

#include "../../devtools/url_request.h"
#include "records.h"
#include "standin_config.h"

namespace standin {

CefRequest* NewRequest() { return devtools::CreateRequest(); }

CefURLRequest* StartUrlRequest(CefRequest* request, CefURLRequestClient* client) {
    // A null request or client returns null with nothing recorded.
    if (!request || !client) return nullptr;
    Record("URLRequest" + Field("method", request->GetMethod().ToString()) + Field("flags", request->GetFlags()) +
           Field("url", request->GetURL().ToString()));
    devtools::UrlLoaderOptions options;
    options.userAgent = UserAgent;
    options.downloadChunk = DownloadChunk;  // small pieces by default, so tests see progress
    return devtools::CreateUrlRequest(request, client, options);
}

void CancelAllUrlRequests() { devtools::CancelAllUrlRequests(); }

}  // namespace standin
