// The Qdrant memory store's engine, free of Python: every REST exchange the store makes with its one
// collection, written as an HTTP request for the caller to send (so that the exchange runs wherever
// the caller's HTTP client runs its transfers), the filter conditions those requests carry, and the
// reading of the answers' "result". Bodies are JSON texts; the caller hands over the JSON texts of
// the values it owns (payloads, vectors, matched values) and they are spliced in unchanged.
//
// Concurrency: pure functions over their arguments; safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/http/http.hpp"

namespace qo::qdrant {

// Where the collection is.
struct Collection {
  std::string url;   // the server's base URL, without a trailing slash
  std::string name;  // as given; percent-encoded where it enters a path
  int64_t vector_size = 768;
};

// `url` without its trailing slashes.
std::string BaseUrl(std::string url);

// `segment` percent-encoded for one URL path segment: every byte but A-Z a-z 0-9 _ . - ~ as %XX.
std::string PathSegment(const std::string& segment);

// The exchanges. Each request carries the store's time-out; bodies are JSON.
http::Request ListCollections(const Collection& c);   // GET /collections
http::Request CreateCollection(const Collection& c);  // PUT /collections/<name>, cosine distance
http::Request DropCollection(const Collection& c);    // DELETE /collections/<name>
// PUT /collections/<name>/points?wait=true with one point.
http::Request UpsertPoint(const Collection& c, const std::string& point_id, const std::string& vector_json,
                          const std::string& payload_json);
// POST /collections/<name>/points: the listed points with payloads, without vectors.
http::Request RetrievePoints(const Collection& c, const std::vector<std::string>& point_ids);
// POST /collections/<name>/points/scroll: at most `limit` points passing `filter_json` ("null": all).
http::Request ScrollPoints(const Collection& c, const std::string& filter_json, long long limit);
// POST /collections/<name>/points/delete?wait=true of the points whose ids `ids_json` lists.
http::Request DeletePoints(const Collection& c, const std::string& ids_json);
// POST /collections/<name>/points/search: nearest points by cosine similarity with payloads.
http::Request SearchPoints(const Collection& c, const std::string& vector_json, const std::string& filter_json,
                           const std::string& limit_json, const std::string& score_threshold_json);

// Filter conditions: {"key": key, "match": {"value": value}} and {"key": key, "match": {"any": [...]}}.
std::string MatchValue(const std::string& key, const std::string& value_json);
std::string MatchAny(const std::string& key, const std::string& values_json);
// {"must": [conditions]}, or "null" when there is none.
std::string Filter(const std::vector<std::string>& conditions);

// Whether the answer of ListCollections names `name`. std::invalid_argument for an answer that is
// not JSON.
bool ListsCollection(const std::string& body, const std::string& name);

}  // namespace qo::qdrant
