// highlight.js with all its languages as the global the Markdown editor looks for.
import hljs from 'highlight.js';

window.hljs = hljs;
