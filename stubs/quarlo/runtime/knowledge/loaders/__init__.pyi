"""Document loaders: text, Markdown, HTML, JSON, CSV, XLSX, PDF and DOCX files and web pages, the loader
contract (LoadedDocument, Loader) and the registry that picks a loader for a document spec."""
from quarlo.runtime.knowledge.loaders.base import LoadedDocument as LoadedDocument, Loader as Loader
from quarlo.runtime.knowledge.loaders.csv_loader import CSVLoader as CSVLoader
from quarlo.runtime.knowledge.loaders.docx_loader import DOCXLoader as DOCXLoader
from quarlo.runtime.knowledge.loaders.html import HTMLLoader as HTMLLoader
from quarlo.runtime.knowledge.loaders.json_loader import JSONLoader as JSONLoader
from quarlo.runtime.knowledge.loaders.pdf import PDFLoader as PDFLoader
from quarlo.runtime.knowledge.loaders.registry import (
    LoaderRegistry as LoaderRegistry,
    default_loader_registry as default_loader_registry,
)
from quarlo.runtime.knowledge.loaders.text import TextLoader as TextLoader
from quarlo.runtime.knowledge.loaders.web import WebLoader as WebLoader
from quarlo.runtime.knowledge.loaders.xlsx_loader import XLSXLoader as XLSXLoader

__all__ = ["CSVLoader", "DOCXLoader", "HTMLLoader", "JSONLoader", "LoadedDocument", "Loader", "LoaderRegistry",
           "PDFLoader", "TextLoader", "WebLoader", "XLSXLoader", "default_loader_registry"]
