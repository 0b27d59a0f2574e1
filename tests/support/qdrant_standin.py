"""A loopback stand-in of Qdrant's REST interface that records every request, for the tests of the
Qdrant memory store (no Qdrant server can be had here). It keeps points in memory and answers the
calls the store makes: collections, upserts, retrieval by id, scroll, delete, count and search.

    standin = QdrantStandIn()
    QdrantBackend(standin.url)
    standin.requests                        # [(method, path, body), ...]
    standin.points("memory")                # the stored points of a collection, by id
    standin.scroll_text = b'{"result": 1}'  # the text every scroll is answered with from then on
    standin.server.close()
"""
import json
import math
from http.server import BaseHTTPRequestHandler

from loopback_server import LoopbackServer


def matches(payload, flt):
    for cond in (flt or {}).get("must", []):
        value = payload.get(cond["key"])
        m = cond["match"]
        if "value" in m and value != m["value"]:
            return False
        if "any" in m and value not in m["any"]:
            return False
    return True


class QdrantStandIn:
    def __init__(self):
        self.collections = {}
        self.requests = []
        self.scroll_text = None
        standin = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *a):
                pass

            def _answer(self, result, status=200, text=None):
                body = text or json.dumps({"result": result, "status": "ok" if status == 200 else "error"}).encode()
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def _handle(self, method):
                length = int(self.headers.get("Content-Length") or 0)
                body = json.loads(self.rfile.read(length)) if length else None
                standin.requests.append((method, self.path, body))
                path = self.path.split("?")[0].strip("/").split("/")
                if path == ["collections"]:
                    return self._answer({"collections": [{"name": n} for n in standin.collections]})
                name = path[1]
                if len(path) == 2:
                    if method == "PUT":
                        standin.collections[name] = {"config": body, "points": {}}
                        return self._answer(True)
                    if method == "DELETE":
                        standin.collections.pop(name, None)
                        return self._answer(True)
                coll = standin.collections.get(name)
                if coll is None:
                    return self._answer(None, 404)
                points = coll["points"]
                op = path[3] if len(path) > 3 else ""
                if method == "PUT" and op == "":
                    for p in body["points"]:
                        points[p["id"]] = p
                    return self._answer({"status": "completed"})
                if op == "":
                    return self._answer([{"id": i, "payload": points[i]["payload"]} for i in body["ids"] if i in points])
                if op == "scroll" and standin.scroll_text is not None:
                    return self._answer(None, text=standin.scroll_text)
                if op == "scroll":
                    found = [{"id": i, "payload": p["payload"]} for i, p in points.items()
                             if matches(p["payload"], body.get("filter"))]
                    return self._answer({"points": found[: body["limit"]], "next_page_offset": None})
                if op == "delete":
                    for i in body["points"]:
                        points.pop(i, None)
                    return self._answer({"status": "completed"})
                if op == "count":
                    return self._answer({"count": sum(matches(p["payload"], body.get("filter")) for p in points.values())})
                if op == "search":
                    q = body["vector"]
                    hits = []
                    for i, p in points.items():
                        v = p["vector"]
                        if len(v) != len(q) or not matches(p["payload"], body.get("filter")):
                            continue
                        score = sum(a * b for a, b in zip(q, v)) / (math.hypot(*q) * math.hypot(*v))
                        if body.get("score_threshold") is None or score >= body["score_threshold"]:
                            hits.append({"id": i, "score": score, "payload": p["payload"]})
                    hits.sort(key=lambda h: -h["score"])
                    return self._answer(hits[: body["limit"]])
                return self._answer(None, 400)

            def do_GET(self):
                self._handle("GET")

            def do_POST(self):
                self._handle("POST")

            def do_PUT(self):
                self._handle("PUT")

            def do_DELETE(self):
                self._handle("DELETE")

        self.server = LoopbackServer(Handler)
        self.url = self.server.url("")

    def points(self, name="memory"):
        return self.collections[name]["points"]
