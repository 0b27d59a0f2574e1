/*
 * Builds HTTP requests for Qdrant's REST API as plain values and reads one kind of reply; nothing
 * here sends them. Each request goes through MakeRequest, which joins base URL, path and body.
 * Conditions from MatchValue and MatchAny are combined by Filter, whose text goes into
 * ScrollPoints or SearchPoints. Parameters ending in _json are pasted into the body unchanged, so
 * they must already be valid JSON, while ids, keys and collection names are quoted or
 * percent-encoded here.
 */
#include "lib/qdrant/memory.hpp"

#include <stdexcept>

#include "lib/json/json.hpp"

namespace qo::qdrant {

namespace {

constexpr double kTimeoutSeconds = 30.0;

std::string CollectionPath(const Collection& c) { return "/collections/" + PathSegment(c.name); }

http::Request MakeRequest(const Collection& c, const char* method, const std::string& path, std::string body) {
  http::Request r;
  r.method = method;
  // `path` begins with a slash, so c.url should not end in one; BaseUrl gives that form.
  r.url = c.url + path;
  r.body = std::move(body);
  if (!r.body.empty()) r.headers.emplace_back("Content-Type", "application/json");
  r.timeout_seconds = kTimeoutSeconds;
  return r;
}

std::string Quoted(const std::string& text) {
  std::string out;
  json::AppendQuoted(out, text);
  return out;
}

}  // namespace

std::string BaseUrl(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

std::string PathSegment(const std::string& segment) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  // Unsigned bytes keep ch >> 4 within 0 to 15 for non-ASCII input. Encoding works byte by byte,
  // so "a/é" becomes "a%2F%C3%A9", and a slash in a collection name cannot add a path segment.
  for (unsigned char ch : segment) {
    bool plain = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_' ||
                 ch == '.' || ch == '-' || ch == '~';
    if (plain) {
      out += static_cast<char>(ch);
    } else {
      out += '%';
      out += kHex[ch >> 4];
      out += kHex[ch & 15];
    }
  }
  return out;
}

http::Request ListCollections(const Collection& c) { return MakeRequest(c, "GET", "/collections", ""); }

http::Request CreateCollection(const Collection& c) {
  return MakeRequest(c, "PUT", CollectionPath(c),
                     "{\"vectors\": {\"size\": " + std::to_string(c.vector_size) + ", \"distance\": \"Cosine\"}}");
}

http::Request DropCollection(const Collection& c) { return MakeRequest(c, "DELETE", CollectionPath(c), ""); }

http::Request UpsertPoint(const Collection& c, const std::string& point_id, const std::string& vector_json,
                          const std::string& payload_json) {
  // wait=true makes Qdrant answer only after the change is applied, so a read that follows the
  // reply sees the point.
  return MakeRequest(c, "PUT", CollectionPath(c) + "/points?wait=true",
                     "{\"points\": [{\"id\": " + Quoted(point_id) + ", \"vector\": " + vector_json +
                         ", \"payload\": " + payload_json + "}]}");
}

http::Request RetrievePoints(const Collection& c, const std::vector<std::string>& point_ids) {
  std::string ids = "[";
  for (std::size_t i = 0; i < point_ids.size(); ++i) ids += (i > 0 ? ", " : "") + Quoted(point_ids[i]);
  ids += "]";
  return MakeRequest(c, "POST", CollectionPath(c) + "/points",
                     "{\"ids\": " + ids + ", \"with_payload\": true, \"with_vector\": false}");
}

// No offset is sent, so this asks for the first page only, at most `limit` points.
http::Request ScrollPoints(const Collection& c, const std::string& filter_json, long long limit) {
  return MakeRequest(c, "POST", CollectionPath(c) + "/points/scroll",
                     "{\"filter\": " + filter_json + ", \"limit\": " + std::to_string(limit) +
                         ", \"with_payload\": true, \"with_vector\": false}");
}

http::Request DeletePoints(const Collection& c, const std::string& ids_json) {
  return MakeRequest(c, "POST", CollectionPath(c) + "/points/delete?wait=true", "{\"points\": " + ids_json + "}");
}

// Limit and threshold arrive as JSON text, so a caller can pass null or keep a number's exact
// spelling.
http::Request SearchPoints(const Collection& c, const std::string& vector_json, const std::string& filter_json,
                           const std::string& limit_json, const std::string& score_threshold_json) {
  return MakeRequest(c, "POST", CollectionPath(c) + "/points/search",
                     "{\"vector\": " + vector_json + ", \"filter\": " + filter_json + ", \"limit\": " + limit_json +
                         ", \"score_threshold\": " + score_threshold_json + ", \"with_payload\": true}");
}

std::string MatchValue(const std::string& key, const std::string& value_json) {
  return "{\"key\": " + Quoted(key) + ", \"match\": {\"value\": " + value_json + "}}";
}

std::string MatchAny(const std::string& key, const std::string& values_json) {
  return "{\"key\": " + Quoted(key) + ", \"match\": {\"any\": " + values_json + "}}";
}

std::string Filter(const std::vector<std::string>& conditions) {
  // ScrollPoints and SearchPoints always write a filter member, so an empty list must still give a
  // JSON value; null applies no restriction. Otherwise `must` requires every condition to hold.
  if (conditions.empty()) return "null";
  std::string out = "{\"must\": [";
  for (std::size_t i = 0; i < conditions.size(); ++i) out += (i > 0 ? ", " : "") + conditions[i];
  return out + "]}";
}

bool ListsCollection(const std::string& body, const std::string& name) {
  Json doc = qo::json::ParseQuiet(body);
  // Only a body that is not JSON throws here. Valid JSON of an unexpected shape, such as an error
  // object without `result`, answers false, just like a missing name.
  if (doc.is_discarded()) throw std::invalid_argument("Qdrant answered GET /collections with a body that is not JSON");
  if (!doc.is_object() || !doc.contains("result") || !doc["result"].is_object()) return false;
  const Json& result = doc["result"];
  if (!result.contains("collections") || !result["collections"].is_array()) return false;
  for (const Json& d : result["collections"]) {
    // The type tests come first so that a malformed entry is skipped rather than making get throw.
    if (d.is_object() && d.contains("name") && d["name"].is_string() && d["name"].get<std::string>() == name) {
      return true;
    }
  }
  return false;
}

}  // namespace qo::qdrant
