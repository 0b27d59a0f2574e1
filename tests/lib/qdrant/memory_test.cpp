#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "lib/json/json.hpp"
#include "lib/qdrant/memory.hpp"

namespace {

namespace qd = qo::qdrant;

qd::Collection Mem() { return {"http://127.0.0.1:6333", "my mem/1", 3}; }

TEST(QdrantMemory, UrlsAndPaths) {
  EXPECT_EQ(qd::BaseUrl("http://h:1//"), "http://h:1");
  EXPECT_EQ(qd::PathSegment("a-b_c.d~e"), "a-b_c.d~e");
  EXPECT_EQ(qd::PathSegment("my mem/1?\xc3\xa9"), "my%20mem%2F1%3F%C3%A9");
  qo::http::Request r = qd::CreateCollection(Mem());
  EXPECT_EQ(r.method, "PUT");
  EXPECT_EQ(r.url, "http://127.0.0.1:6333/collections/my%20mem%2F1");
  EXPECT_EQ(qo::Json::parse(r.body), qo::Json::parse(R"({"vectors": {"size": 3, "distance": "Cosine"}})"));
  EXPECT_EQ(qd::ListCollections(Mem()).body, "");
  EXPECT_EQ(qd::DropCollection(Mem()).method, "DELETE");
}

TEST(QdrantMemory, BodiesAreJson) {
  qo::http::Request up = qd::UpsertPoint(Mem(), "p\"1", "[1.0, 0.5]", R"({"id": "a"})");
  EXPECT_EQ(up.url, "http://127.0.0.1:6333/collections/my%20mem%2F1/points?wait=true");
  qo::Json body = qo::Json::parse(up.body);
  EXPECT_EQ(body["points"][0]["id"], "p\"1");
  EXPECT_EQ(body["points"][0]["payload"]["id"], "a");
  std::string filter = qd::Filter({qd::MatchValue("tenant", "\"t\""), qd::MatchAny("memory_type", R"(["a", "b"])")});
  qo::Json scroll = qo::Json::parse(qd::ScrollPoints(Mem(), filter, 7).body);
  EXPECT_EQ(scroll["limit"], 7);
  EXPECT_EQ(scroll["filter"]["must"][1]["match"]["any"][1], "b");
  EXPECT_EQ(qd::Filter({}), "null");
  qo::Json search = qo::Json::parse(qd::SearchPoints(Mem(), "[1]", "null", "10", "null").body);
  EXPECT_TRUE(search["filter"].is_null() && search["score_threshold"].is_null());
  EXPECT_EQ(qo::Json::parse(qd::RetrievePoints(Mem(), {"x", "y"}).body)["ids"].size(), 2u);
  EXPECT_EQ(qo::Json::parse(qd::DeletePoints(Mem(), R"(["x"])").body)["points"][0], "x");
}

TEST(QdrantMemory, ListsCollection) {
  EXPECT_TRUE(qd::ListsCollection(R"({"result": {"collections": [{"name": "a"}, {"name": "b"}]}})", "b"));
  EXPECT_FALSE(qd::ListsCollection(R"({"result": {"collections": []}})", "b"));
  EXPECT_FALSE(qd::ListsCollection(R"({"result": null})", "b"));
  EXPECT_THROW(qd::ListsCollection("<html>", "b"), std::invalid_argument);
}

}  // namespace
