// The API's description, as korvexd has it built in, names every route the service answers with
// its methods, and nothing else.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>

#include "service/http/Api.h"
#include "service/base/Json.h"
#include "service/http/WebFiles.h"

namespace {

using Methods = std::map<std::string, std::set<std::string>>;

Methods Described() {
    const Json::Value document = service::ParseJson(service::ApiFiles().front().body);
    Methods described;
    const Json::Value& paths = document["paths"];
    for (const std::string& path : paths.getMemberNames()) {
        std::set<std::string>& methods = described[path];
        for (const std::string& member : paths[path].getMemberNames()) {
            // Besides the operations, a path item may hold what they share.
            if (member == "parameters" || member == "summary" || member == "description")
                continue;
            std::string method = member;
            std::transform(method.begin(), method.end(), method.begin(),
                           [](unsigned char c) { return std::toupper(c); });
            methods.insert(method);
        }
    }
    return described;
}

TEST(ApiDocument, DescribesEveryRouteWithItsMethodsAndNoOther) {
    Methods routed;
    for (const service::ApiRoute& route : service::Api::Routes())
        routed[route.path].insert(route.methods.begin(), route.methods.end());
    EXPECT_EQ(Described(), routed);
}

TEST(ApiDocument, IsOpenApi31OfThisVersion) {
    const Json::Value document = service::ParseJson(service::ApiFiles().front().body);
    EXPECT_EQ(document["openapi"], "3.1.0");
    EXPECT_EQ(document["info"]["version"], KORVEX_VERSION);
}

}  // namespace
