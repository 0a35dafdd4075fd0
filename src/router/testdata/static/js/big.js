// filler
gamma beta tree tree delta alpha
link alpha vault delta beta
alpha alpha
link link delta tree note delta vault
link
beta vault note
link delta tree
link alpha link gamma note beta link alpha vault link gamma alpha delta note
note vault alpha gamma delta alpha note delta
link note alpha note alpha
gamma gamma
vault beta alpha vault beta gamma beta vault gamma vault note beta link delta vault
delta
link
alpha link gamma link delta
tree alpha note link vault delta
vault beta vault link gamma alpha delta
tree alpha note link tree link tree link
alpha note
gamma delta beta
note
tree delta alpha gamma delta note vault note delta
tree beta link gamma
note link delta vault vault beta vault alpha
alpha alpha beta
alpha link tree delta beta link
vault tree delta alpha vault note note beta
tree delta tree vault delta delta vault tree note
link
alpha note vault beta beta alpha
link beta alpha vault note gamma note gamma gamma
note vault delta alpha delta link alpha delta beta tree
vault tree note tree link
alpha note gamma vault link beta alpha note tree
delta tree delta note vault
delta beta note delta vault
note tree beta
link vault alpha link note gamma alpha beta
beta beta
gamma
beta delta
link
link note tree
beta link
vault link alpha
tree alpha delta
delta gamma vault vault
tree gamma tree beta link beta
alpha alpha gamma note vault note note tree note link tree link alpha
delta
tree link
vault tree delta alpha link
note
beta delta vault link gamma link gamma alpha vault link
vault vault tree vault link beta alpha gamma link vault delta delta
vault note alpha vault delta link vault
note vault
delta
alpha
link link
delta delta gamma
tree gamma vault gamma gamma
tree link delta vault delta tree
gamma alpha
delta tree tree vault gamma link tree gamma
delta
tree link vault beta
beta alpha
note
vault
link gamma alpha gamma
alpha vault tree vault
alpha gamma vault link alpha gamma delta link vault
delta gamma alpha
link link
beta beta beta delta
alpha beta
tree beta
alpha alpha gamma
tree vault note alpha
alpha note vault beta
vault delta delta note link
tree tree alpha
vault delta note note beta note note note alpha gamma note beta vault note
link
beta
alpha tree vault note note tree note gamma vault gamma
gamma alpha
vault delta beta
delta gamma link note
tree vault delta delta note delta beta
vault alpha link tree link tree vault alpha vault note
vault link vault gamma gamma gamma alpha
alpha link alpha
beta
link vault note tree link beta gamma alpha
vault gamma vault
link vault vault tree tree
link beta delta
delta beta tree beta gamma
beta alpha link beta link
beta
vault alpha beta
beta vault tree
beta tree link delta vault vault
delta note
beta note
vault tree beta vault delta gamma link alpha gamma
vault vault delta tree gamma gamma tree alpha gamma delta tree beta gamma delta alpha beta delta vault alpha vault
delta delta note link note beta gamma alpha beta beta delta alpha beta link delta note note
beta gamma vault tree link delta gamma beta delta
vault vault vault link note note alpha tree gamma gamma delta note vault link
link gamma alpha alpha
gamma beta link link note tree tree alpha
beta note note
delta
delta note
beta note note alpha link vault note delta gamma beta
gamma tree
beta
alpha delta gamma delta note
note tree note delta link tree
gamma link alpha gamma link vault
gamma
beta
alpha delta link
delta
gamma note beta gamma alpha link alpha
delta beta tree alpha beta tree delta alpha
vault link gamma
note tree
link link delta vault gamma vault
beta note
vault note tree gamma
delta delta delta tree delta beta alpha link gamma gamma beta
link delta link gamma gamma vault vault tree beta tree alpha note gamma
beta link delta link delta
link gamma
vault beta
link delta gamma delta
vault link tree gamma alpha alpha link
note
beta alpha
tree gamma delta
link delta beta alpha gamma
vault beta
link link vault note alpha tree vault note vault note alpha beta alpha note note alpha beta beta
tree alpha
note gamma
gamma link link
note
note beta delta
vault link beta gamma
vault gamma vault beta tree vault delta
beta note
gamma note alpha note gamma
alpha link delta gamma
beta tree alpha tree note alpha tree vault
alpha beta gamma delta vault note beta gamma vault
link note alpha
link
note link tree
tree tree gamma
vault link vault alpha alpha tree
delta delta note gamma link beta alpha alpha alpha vault alpha beta beta vault
note gamma note link tree
beta
link
alpha delta link gamma vault note vault gamma alpha
link tree beta vault
vault vault tree delta
vault delta gamma alpha
beta alpha alpha alpha note alpha delta vault vault
gamma alpha tree note alpha beta delta vault
beta note
gamma tree alpha note beta delta beta alpha beta delta
vault delta vault note tree link
link delta
tree
gamma beta link
vault
note note note link
alpha vault gamma
gamma gamma beta
vault note tree link note
beta
note gamma alpha
delta note note
note beta link vault
delta vault link alpha vault alpha gamma vault delta link
tree tree note beta delta gamma alpha note note delta delta delta gamma alpha tree alpha
tree gamma note vault beta link
vault note gamma
delta vault
tree alpha vault link delta tree vault note beta delta tree tree
delta delta beta tree note
gamma tree link tree note note
tree vault
tree note gamma alpha
note
gamma tree delta
alpha gamma link
beta gamma
note vault link vault vault delta gamma note link gamma tree tree delta beta link link tree alpha tree vault
gamma
vault alpha beta
delta note beta tree link beta link
tree note gamma delta delta
gamma beta tree note vault link tree vault link vault tree gamma beta note
tree
note note tree link
delta delta
delta note
alpha alpha note link vault
note link gamma note delta note vault alpha
beta
gamma gamma gamma note vault
delta gamma
gamma
gamma gamma note note alpha gamma tree alpha
beta tree gamma gamma note
link tree
delta alpha vault delta beta
beta
note tree gamma note
link note
delta gamma alpha link tree alpha alpha vault delta note
note alpha gamma note note delta beta gamma
note vault alpha link beta link link link note beta note note delta beta link
delta tree link link alpha tree vault
note tree alpha gamma tree gamma link link
link delta beta
tree
beta
vault
vault vault gamma
alpha note gamma alpha vault beta vault vault alpha beta note tree tree alpha alpha alpha vault delta gamma delta note
link gamma delta vault alpha vault
link beta alpha
link
link note gamma
delta alpha tree delta gamma link alpha vault vault
delta link link alpha tree vault link note delta beta note link link
alpha gamma alpha link delta tree vault beta gamma vault
alpha beta tree beta beta link gamma link delta link
link delta tree alpha alpha alpha note tree note
gamma
note
delta delta
delta vault
note alpha vault
delta delta
beta delta beta delta tree beta vault vault tree beta delta tree tree gamma beta delta vault
vault
vault alpha
tree beta vault beta delta gamma alpha alpha tree alpha beta gamma beta vault alpha note link
tree gamma link delta alpha
gamma link link tree
beta alpha link vault delta link
alpha
vault gamma delta alpha link
alpha beta
alpha link gamma
delta beta
link
beta tree note delta
tree link delta beta note link
tree tree
delta beta
alpha note gamma vault delta link vault vault beta gamma beta note tree
tree beta beta
alpha vault vault tree note note delta alpha delta gamma link note gamma link vault tree alpha link link note alpha link link gamma link vault
tree
link note delta beta link vault gamma
beta beta gamma tree tree alpha tree
delta tree note
link delta
tree link link gamma alpha note
beta note gamma beta tree
delta gamma vault gamma link alpha alpha gamma link vault note
note alpha tree
beta alpha delta link vault vault beta tree note alpha link vault alpha tree alpha note
link alpha tree
beta beta
alpha link note alpha vault link
gamma tree vault alpha link link
note link gamma beta link tree vault vault beta alpha
beta gamma delta beta beta beta link note link
delta tree
gamma link
gamma beta
alpha
vault beta alpha vault vault beta
delta gamma alpha tree link
gamma note delta gamma alpha tree gamma note tree alpha note delta delta vault
tree gamma tree vault beta gamma tree
delta vault note vault gamma vault
alpha gamma vault delta note note delta alpha
note link vault
vault beta
link tree
vault beta alpha delta tree
link alpha gamma delta
tree link link
gamma
tree vault
alpha
vault vault
vault link note alpha vault vault vault note
vault tree
tree link delta
note vault beta
note alpha note delta alpha tree vault
delta
link gamma tree beta link
alpha
note tree beta link
gamma delta tree
link delta alpha vault gamma tree vault alpha vault gamma link vault link vault delta link alpha link alpha gamma link delta beta note
vault vault
delta vault
gamma vault vault delta delta alpha vault note alpha link delta link alpha
tree
vault
note note vault
vault gamma note alpha beta delta vault note
tree link note
tree link
vault
beta
gamma note link link delta delta
tree gamma beta note gamma tree gamma delta gamma alpha vault
delta vault gamma gamma vault gamma delta
gamma delta tree beta
delta gamma delta gamma beta
note
note gamma tree delta
beta link note link gamma alpha
tree tree note delta vault gamma vault beta link vault alpha alpha vault link tree delta gamma link
alpha tree link link delta alpha alpha
delta note gamma gamma gamma link beta link
note link tree
gamma note vault
delta delta alpha note gamma beta gamma
alpha gamma note delta
tree
beta
note delta note
alpha link gamma delta note alpha alpha tree alpha vault
delta
alpha link tree beta link delta link alpha gamma
tree gamma
note delta gamma
link note gamma beta alpha vault gamma alpha tree
link vault link note note tree vault delta alpha alpha tree delta link
link vault delta note
beta delta tree beta note
gamma beta gamma tree tree beta vault note link beta link tree beta alpha vault gamma alpha vault beta beta
tree delta
link tree
note link
link delta beta note gamma delta note link gamma alpha alpha beta gamma delta gamma link alpha tree note vault link link beta alpha link beta delta beta
note vault tree delta link alpha vault tree vault
link
link tree tree vault note beta tree link gamma
link gamma gamma delta tree vault gamma tree note note
vault tree tree
link tree note vault delta note gamma delta alpha link beta tree link delta link vault
beta vault vault alpha gamma gamma link alpha note vault
alpha delta vault vault
note beta
alpha gamma note
tree alpha vault alpha tree
alpha
link alpha beta delta alpha
tree
note alpha tree beta vault alpha
link note
delta note note beta
delta gamma
note delta vault beta tree
tree tree
gamma vault gamma gamma tree beta
link link link tree delta vault gamma gamma
tree alpha delta vault tree
gamma beta link
beta alpha beta
gamma alpha link vault note gamma note tree
beta
alpha delta gamma alpha vault gamma alpha alpha alpha
vault vault tree beta alpha delta gamma tree
alpha
delta gamma beta delta vault vault beta beta delta beta link alpha
tree gamma delta delta delta tree delta
note alpha note tree tree
tree delta
vault beta link
note alpha
delta link vault note
delta
delta vault beta
note gamma link
tree beta
note delta link link note
beta tree
note note note
note
alpha
beta vault tree tree link delta alpha delta beta link vault gamma delta vault gamma link vault gamma tree tree
alpha vault beta link
link vault vault alpha alpha beta link gamma tree
beta gamma link vault beta alpha delta note gamma gamma
gamma alpha vault note vault tree note
link gamma vault vault tree vault tree gamma tree
gamma
delta beta note link vault alpha
tree vault link alpha tree note link note tree
gamma
gamma
delta note vault alpha delta note vault link tree
vault note vault beta vault note tree vault tree link
note
tree gamma delta gamma
note delta alpha vault tree note beta
delta alpha link tree
gamma
beta tree
tree beta vault beta gamma
beta link delta
alpha beta
beta note note link tree link
link gamma tree beta gamma alpha gamma alpha note gamma alpha link link gamma tree note gamma gamma gamma delta
delta tree tree alpha
delta vault alpha note delta gamma
tree note beta
beta link link
tree alpha
tree
delta note gamma beta tree
beta vault note alpha tree tree delta tree delta beta gamma vault gamma link note delta gamma gamma
link
note alpha
delta alpha alpha
vault beta gamma
gamma
link tree
alpha note gamma
alpha tree
delta beta gamma link alpha
note alpha alpha vault vault tree beta note beta gamma tree note beta beta vault beta note
vault vault
beta
link gamma beta link delta
vault tree
beta note link
note
vault delta
alpha
link beta delta
tree alpha tree tree delta
vault gamma note note beta
delta gamma beta
alpha link link beta delta delta link note alpha vault link link vault beta link
tree beta note
note
vault link delta link alpha gamma gamma
delta note
note link
note
link tree note link vault tree vault alpha note delta
tree
tree alpha delta beta note gamma
note alpha gamma note link vault alpha vault delta delta beta vault tree
beta delta note
beta note tree alpha beta beta alpha gamma link alpha beta beta
note gamma
link note beta tree delta
tree vault
alpha beta delta link link beta
beta tree vault alpha tree gamma delta alpha tree note vault
tree note link
beta delta note
beta delta
note delta beta alpha vault note
note delta tree
gamma gamma note
delta delta
delta delta link alpha
delta vault link gamma
gamma gamma beta
gamma vault tree alpha delta vault link
vault delta tree
delta note delta link beta link tree delta delta delta tree beta vault note gamma
link delta
beta
beta link tree alpha
note tree alpha delta note vault tree vault note tree note delta beta gamma gamma tree vault
link gamma delta
delta beta tree
beta link
link delta tree gamma note
tree tree delta note vault tree link
gamma vault beta alpha gamma gamma
delta vault
tree delta delta note
link link tree vault tree note delta gamma beta
vault
tree
tree
tree gamma link link link
alpha tree
note beta
alpha
note alpha delta
alpha
alpha
tree
tree delta beta vault beta vault
vault vault tree note note delta delta note
beta note gamma vault note gamma
alpha note delta
gamma link beta gamma link gamma alpha tree gamma vault tree note note gamma tree
note delta vault
alpha tree gamma
delta note delta gamma link note delta tree gamma
delta beta note
delta
gamma link alpha
beta gamma
beta tree tree link link
link vault tree
note alpha link gamma note tree
note alpha
note
beta link alpha
alpha vault beta delta delta tree note gamma gamma beta gamma vault delta beta link tree tree beta beta
delta delta gamma link link delta delta gamma beta note tree alpha vault tree note vault vault
gamma alpha gamma
gamma alpha alpha note
alpha beta alpha tree beta alpha delta delta
tree tree gamma vault vault beta tree vault tree tree vault beta
vault link tree note beta link link beta gamma vault note vault gamma tree link tree
link vault gamma link
alpha
alpha
alpha tree gamma delta delta link tree gamma beta beta tree delta beta gamma note link beta delta beta
vault vault
note link gamma tree vault beta link
vault alpha note tree
gamma vault link alpha delta beta delta tree link vault alpha link gamma link
beta link tree
vault vault alpha note tree gamma link
tree tree link alpha note gamma
alpha gamma tree tree link gamma beta link alpha note link
delta gamma beta vault note gamma
vault delta note delta gamma gamma note delta alpha tree
alpha link
tree note gamma note
link
note note beta vault note
alpha beta
alpha tree note gamma tree
beta vault gamma gamma
gamma link delta beta delta delta tree link note link delta link delta vault beta gamma
delta note alpha delta beta gamma
tree delta note gamma delta delta delta alpha gamma link vault alpha delta tree link tree link delta tree delta gamma vault link delta vault delta gamma link link alpha delta tree tree delta vault
link delta
gamma
vault note
note link tree gamma tree tree beta link delta tree note
link beta delta vault vault link
alpha note
gamma
vault delta
alpha gamma gamma delta tree alpha delta delta link vault vault link note vault
tree tree tree tree gamma vault
vault vault gamma delta beta
link delta beta alpha tree
alpha
alpha delta note
beta gamma alpha alpha tree alpha delta delta note alpha
link alpha
note tree gamma note alpha gamma link
tree alpha
gamma alpha link link gamma link beta note beta note link vault gamma gamma alpha link delta
beta gamma tree
gamma
link vault beta tree link alpha vault note gamma
tree vault beta beta
beta
link beta gamma tree link
tree delta delta vault tree
gamma vault gamma gamma gamma
link
note gamma
delta
note alpha delta vault delta alpha alpha gamma alpha
tree link
gamma
link
tree
vault vault alpha beta beta tree alpha vault note vault
tree beta link link delta beta link delta
gamma gamma note beta delta vault vault vault beta alpha link gamma
note
link delta gamma beta
delta
delta delta note alpha delta
alpha beta note delta link vault note beta link vault note
alpha link
note vault vault note beta
gamma vault vault note
tree tree alpha beta gamma beta tree vault beta tree
note note beta tree beta gamma alpha tree
delta gamma link gamma alpha tree alpha tree link
vault alpha
alpha vault vault beta vault
beta beta gamma
delta tree
alpha beta gamma note
vault gamma tree note note link tree
link beta delta
delta alpha note link alpha link vault note beta gamma tree gamma tree
delta gamma
gamma alpha tree
alpha vault
delta beta delta link tree gamma link note tree alpha note alpha delta note
tree beta
alpha
delta beta delta beta
gamma
note vault tree alpha delta
delta beta link link note vault delta vault beta note
gamma beta alpha gamma beta delta note link link vault note
alpha vault vault
gamma tree vault beta beta tree link alpha alpha
vault
alpha delta gamma
gamma alpha
link note gamma note note
gamma alpha tree beta link
beta link tree alpha vault note link vault delta tree
link alpha tree alpha
delta alpha delta
link tree gamma delta
beta delta vault delta beta vault
delta delta note gamma alpha alpha tree
delta beta note
vault vault
vault note link beta
beta link note beta tree delta vault note gamma beta tree note note beta tree beta beta beta delta tree
alpha alpha link vault delta
gamma beta delta gamma
note vault delta gamma tree vault gamma note
vault delta vault gamma link tree
link gamma
note beta note vault tree tree link beta alpha delta tree alpha vault gamma delta delta beta tree
tree tree tree note gamma beta note
gamma link tree gamma vault tree gamma
tree alpha link alpha vault
alpha link note alpha link tree alpha
vault beta alpha tree tree alpha tree note
gamma note vault
tree vault gamma link vault beta delta note beta beta link beta tree tree link note alpha tree alpha link note alpha alpha gamma link delta tree link alpha beta link gamma
vault gamma beta tree vault beta gamma vault note delta
beta vault alpha gamma tree beta delta link gamma alpha
gamma delta
alpha
link
gamma delta tree tree gamma delta link beta alpha
alpha tree tree vault tree beta link
delta gamma vault beta vault note beta delta beta note link beta tree vault alpha
beta alpha
alpha link
gamma
link
alpha
delta gamma note
vault note tree beta gamma delta delta link alpha
note tree tree tree vault tree vault
gamma vault vault alpha tree vault vault link alpha
tree
delta vault vault vault link delta tree link delta
delta alpha
delta gamma vault link
beta vault gamma
alpha delta note gamma alpha note
alpha beta tree gamma alpha vault delta beta vault
vault beta delta
delta delta
note tree beta tree alpha tree delta alpha delta note beta gamma gamma link alpha link alpha note alpha note gamma note vault note tree delta beta gamma
alpha beta gamma link beta
tree note gamma gamma link beta
tree tree alpha
gamma tree
delta note link delta beta gamma delta vault beta gamma link vault delta alpha delta note vault link link note
note alpha beta delta note vault gamma note
alpha gamma tree
tree delta alpha tree vault delta alpha alpha delta tree delta beta vault beta tree note
alpha beta gamma delta tree vault vault
gamma gamma
vault
link gamma note delta vault beta beta beta alpha link
alpha alpha link
vault tree delta vault link
vault gamma
gamma gamma vault gamma note
gamma
note gamma gamma
tree delta alpha delta vault
gamma beta tree vault
note note vault
gamma note alpha gamma tree alpha link
note
alpha beta
alpha
link
link delta beta
alpha tree delta tree alpha delta
gamma
note vault link tree link gamma
delta tree beta link note
note delta gamma vault
note note link delta delta alpha
note
note vault delta note vault
beta tree delta tree alpha link gamma link gamma
delta note alpha note alpha tree alpha link link beta link note link tree delta
beta note link
note note gamma
delta delta beta
beta link alpha beta beta tree note delta
gamma
beta
alpha vault vault tree alpha beta
tree delta link beta link link note
note tree delta gamma
beta alpha gamma note vault delta gamma
vault
delta vault
link note tree note note gamma vault alpha note
tree tree vault link note beta gamma note link delta delta
note delta vault tree tree alpha tree
link delta link gamma tree alpha
beta alpha tree beta note beta delta vault link alpha vault tree vault alpha
tree vault link note tree note link
note tree gamma gamma alpha delta alpha gamma tree alpha link gamma vault note
beta beta alpha
delta note
tree delta alpha beta alpha gamma
vault gamma
alpha delta beta alpha vault gamma alpha
gamma delta
alpha tree gamma vault note tree note tree note note gamma delta link gamma alpha note
vault vault link
delta vault note vault beta gamma
note
gamma beta
tree note delta gamma gamma
gamma delta delta link tree alpha gamma link gamma beta
beta tree beta gamma link
vault tree
tree tree vault note link note gamma alpha gamma beta
link vault gamma beta
link alpha link note beta gamma tree
gamma tree alpha gamma note beta gamma
alpha note note gamma vault
note
alpha delta alpha vault tree beta gamma
alpha gamma delta delta
delta delta vault
link gamma gamma
gamma gamma
beta gamma gamma tree note
tree gamma link
beta
alpha delta delta link alpha beta link
link alpha alpha delta vault delta link alpha
link link vault delta note gamma link alpha gamma
vault link note
tree vault gamma tree link delta link alpha gamma
gamma delta beta link delta alpha vault vault gamma alpha tree alpha beta
tree link delta note beta link delta vault delta delta
beta beta alpha gamma alpha alpha delta alpha link gamma note alpha
note delta link
tree note beta link
link beta gamma note vault beta
alpha alpha
gamma gamma
gamma
gamma note
delta note alpha alpha delta gamma gamma
alpha beta alpha note tree tree beta
delta link vault tree link
gamma
beta delta alpha alpha
note delta gamma note note link
gamma note vault note gamma gamma gamma
vault delta delta vault tree gamma
vault alpha link vault note
gamma beta beta gamma alpha note vault alpha
note tree link beta vault vault tree gamma note delta note beta delta tree tree
link note alpha beta alpha tree note note vault
beta note note vault link delta beta
tree note note tree alpha
note beta delta
vault note tree beta vault tree beta link note gamma link alpha link beta
alpha note gamma alpha
gamma vault vault
vault vault tree
tree tree alpha delta gamma beta
link vault vault delta
beta gamma note beta gamma tree alpha alpha gamma link vault note
tree
vault delta delta alpha beta note delta alpha note note
vault vault link link vault
delta alpha delta tree link delta tree link note
note link tree beta link note note alpha beta note gamma vault
tree tree tree tree
link
beta note note link beta note alpha link link alpha delta
delta link note tree alpha
beta beta alpha alpha
link note delta delta tree tree alpha vault delta
note
note delta
gamma gamma
delta note beta beta delta gamma vault note
delta link
vault vault tree
vault delta
gamma
delta beta
vault note gamma link beta gamma tree note
alpha delta gamma gamma tree
alpha tree beta beta gamma tree beta vault delta vault link beta delta note
alpha note note beta alpha vault alpha gamma tree tree alpha link beta note beta link link link tree gamma alpha alpha gamma tree
alpha tree vault delta delta delta gamma
gamma beta beta link link note link tree link alpha alpha
tree alpha tree link tree gamma
beta note
beta
delta
delta vault note delta beta link link vault
delta vault delta
alpha alpha note beta tree vault delta
vault vault gamma
vault gamma
tree
tree
alpha link delta tree note beta
gamma
tree
note vault vault note gamma note link link beta note alpha tree link link tree gamma gamma delta
alpha alpha note delta
gamma beta tree vault
tree delta gamma vault gamma note
tree delta note note note gamma gamma vault
alpha vault note note delta alpha delta vault beta beta
alpha note delta gamma tree alpha note beta delta alpha tree delta
gamma
gamma note tree beta beta link beta
tree
link delta link note
alpha note
vault alpha delta alpha alpha alpha vault link vault delta alpha beta alpha
delta link alpha
note beta alpha note alpha gamma vault link delta link note vault beta alpha beta vault gamma gamma vault beta gamma note beta alpha
gamma gamma tree link beta note vault
delta alpha delta gamma alpha vault vault note beta
alpha link
gamma beta
link vault gamma note link tree vault tree vault note gamma link alpha delta
tree beta
link note alpha
link link tree gamma note
alpha link beta link beta note alpha alpha note vault
beta alpha alpha
alpha
note delta link link
delta tree delta
delta delta tree
gamma
delta tree gamma note beta beta alpha note gamma delta beta delta gamma beta
tree gamma beta beta note link note note gamma beta note
delta
note note
gamma beta note
tree
note beta link
link vault delta alpha
tree tree link
vault alpha tree beta gamma
gamma delta alpha tree note note delta
delta beta vault gamma beta gamma
gamma alpha link gamma delta gamma
gamma vault
link gamma tree
vault
gamma gamma alpha note
gamma delta
vault delta
delta delta beta link tree tree vault delta note beta note delta link delta link
note note alpha
link tree gamma tree link link gamma
delta gamma gamma beta alpha vault delta delta link beta delta vault gamma
vault note alpha beta alpha tree delta
alpha gamma
tree
alpha vault tree alpha delta alpha gamma alpha note alpha beta
note
delta gamma
tree note link
delta vault gamma gamma link gamma gamma alpha
vault gamma beta alpha link beta
alpha alpha link gamma
alpha beta
beta alpha delta beta note
tree delta delta delta beta link note note
alpha note tree gamma
note vault beta link beta tree delta
alpha
note gamma
note
note beta
gamma alpha gamma delta beta
tree link vault delta alpha vault vault tree link link
delta beta tree link alpha beta delta delta note alpha
gamma link alpha delta note
note alpha link
alpha vault alpha tree delta
alpha
vault
note note alpha gamma delta alpha
alpha note gamma
delta delta link link gamma
beta vault link
beta note
note link
vault alpha beta gamma note gamma gamma note delta
gamma tree
vault vault link tree beta link alpha note tree delta alpha vault note delta gamma link alpha alpha link alpha tree
beta link
beta alpha gamma vault note beta tree note beta link
link
tree
link gamma
note beta
beta link
alpha beta tree tree vault
note delta alpha beta beta
beta vault alpha delta tree delta
delta
alpha alpha gamma beta link note note alpha tree alpha tree beta alpha tree alpha vault
vault note note link vault beta
beta alpha
alpha delta vault delta beta vault tree vault link alpha gamma gamma gamma alpha link tree
vault alpha gamma
delta delta vault gamma
gamma gamma
beta link delta tree tree
delta delta vault tree
gamma link vault vault gamma alpha link link link link beta note link vault link delta tree beta
delta vault vault
link delta delta alpha beta note
alpha link beta vault vault delta link note tree note
link note beta tree beta delta tree beta
alpha alpha beta tree
link alpha gamma gamma delta
delta note gamma tree
link vault gamma
alpha note note gamma
link beta delta alpha gamma delta alpha beta alpha vault tree link
link note
note tree vault gamma
beta beta link
link vault tree gamma note tree
gamma delta note delta link tree
vault delta vault
alpha beta gamma alpha
delta delta
note note alpha
tree note delta
alpha alpha link gamma
gamma alpha gamma beta tree beta delta
beta link
beta
link
gamma link tree
delta link delta
beta note link
gamma delta gamma gamma delta alpha note note delta tree
beta
gamma delta link tree delta link tree gamma alpha vault
gamma vault alpha vault tree beta gamma link note gamma
link beta tree
tree link alpha alpha alpha alpha link note delta alpha note delta gamma note beta alpha alpha delta
tree
alpha vault delta
beta alpha
link tree gamma
gamma beta vault link alpha
gamma vault note link
beta beta vault
gamma tree beta tree link vault tree tree note link beta note tree beta tree link delta beta note
note beta
link delta tree tree
vault delta gamma alpha beta beta beta vault beta gamma tree delta link beta gamma note
alpha gamma gamma link gamma delta alpha gamma gamma delta tree gamma beta vault
alpha
note vault
alpha
alpha tree link alpha delta gamma alpha link tree gamma gamma beta delta vault beta note link
vault vault tree tree
tree
vault link
alpha tree alpha gamma
note delta note vault link
beta delta link
delta
delta delta tree alpha beta link tree vault note note link tree note alpha
alpha
tree gamma
beta beta gamma
delta vault
gamma link vault link alpha
beta
alpha delta alpha delta delta tree tree
gamma alpha
gamma vault
delta
alpha gamma
gamma gamma gamma alpha vault vault note delta alpha beta note vault alpha link link delta note delta tree note tree vault note gamma gamma delta beta note link
link
vault note
delta beta link beta gamma beta tree delta vault gamma
note vault
gamma
beta delta vault delta alpha tree
alpha vault delta note link alpha note vault note delta tree vault alpha link link note vault
tree delta
vault
tree vault note vault tree beta note note alpha
delta vault
gamma
beta tree link vault
note tree vault gamma note note note
link link note
beta link vault vault gamma
tree
alpha tree link
alpha gamma delta beta delta
note link tree gamma gamma vault alpha alpha
vault gamma gamma delta gamma gamma
alpha
note vault note delta gamma note beta vault
tree tree
tree note note beta tree beta alpha tree
alpha note note gamma vault alpha beta delta note delta tree vault gamma note
link
note gamma note
gamma note tree vault alpha link note beta tree alpha
delta gamma beta alpha note delta
tree alpha
beta
beta gamma tree beta beta beta alpha beta tree beta alpha vault tree vault tree vault
beta note
link alpha beta tree
note
beta delta alpha delta
link note beta alpha
vault gamma vault note tree
link
vault note tree beta note gamma alpha beta beta tree
tree
delta
vault tree tree gamma delta vault beta
gamma
gamma link
gamma alpha
delta note tree delta beta
vault delta
alpha link alpha vault alpha alpha link
link note alpha delta gamma
note link alpha alpha link alpha
alpha note note tree note gamma delta
gamma link note note vault delta
vault
note vault
delta alpha
link
alpha tree note tree beta beta note gamma beta link vault tree delta note gamma note note vault link note tree beta alpha delta delta beta delta gamma vault gamma vault delta vault vault delta tree beta
beta alpha beta tree
beta vault note beta tree delta tree note delta
gamma delta alpha delta beta gamma delta gamma tree alpha beta
note alpha gamma beta
beta
alpha link note tree beta
note note vault gamma gamma delta gamma link alpha note delta gamma tree
link link beta delta alpha
tree link
delta delta tree tree beta vault
beta tree note alpha tree alpha
note
link gamma note alpha vault gamma delta link
note link link
gamma beta note link delta gamma vault tree gamma vault vault vault delta note gamma vault vault tree link alpha vault link vault link link
tree beta tree delta vault vault
vault
tree vault tree vault vault gamma beta alpha gamma vault note gamma tree tree
vault tree
note note vault delta
alpha vault gamma link tree tree
delta
tree beta tree
note link delta beta
tree
alpha link
note gamma
vault delta vault gamma delta tree beta alpha link tree gamma
gamma beta alpha tree gamma vault tree tree tree gamma vault note link link note delta vault delta gamma gamma
vault gamma gamma
link note tree vault vault alpha
beta note gamma tree gamma vault alpha beta vault alpha alpha delta
delta link note link alpha delta note beta beta note
beta gamma beta gamma note
link gamma tree tree link beta
gamma alpha beta gamma link
tree
alpha link tree delta
note alpha link alpha tree beta delta gamma vault alpha
beta link vault link vault
gamma note delta tree
vault tree delta gamma note
alpha link
delta gamma vault link
delta delta
gamma delta
delta note alpha gamma
delta
beta link note
vault note vault
gamma
gamma note tree
tree link gamma vault
link gamma gamma delta vault alpha link tree
tree beta gamma beta
beta gamma
alpha beta note alpha note gamma tree beta
gamma note beta tree vault
beta
vault
note
note vault
gamma link delta
note beta tree
alpha vault link vault tree
tree vault vault alpha vault tree link alpha vault beta gamma beta link note beta note delta
note
alpha
delta gamma
gamma delta tree note beta alpha delta gamma tree gamma vault
vault alpha delta note tree gamma tree
gamma alpha alpha gamma link note note vault
tree beta gamma link beta tree
link delta
delta link alpha alpha beta link
beta tree gamma alpha note tree note
alpha
tree alpha alpha
vault alpha alpha note delta link beta alpha link alpha tree
gamma
link tree note delta alpha alpha tree
beta tree vault gamma gamma
note tree link delta tree link tree
beta note delta beta
delta tree vault
alpha note tree note alpha link delta
beta tree delta vault gamma delta
beta
delta
delta link vault
link note alpha gamma vault gamma note tree note
delta vault
note tree gamma note
gamma link delta beta delta link vault vault note
gamma note alpha note tree delta gamma vault
alpha gamma gamma alpha link tree gamma delta vault alpha delta delta delta gamma note
alpha
beta alpha vault
vault alpha delta link
beta link delta beta tree alpha delta alpha tree tree link
vault
alpha note delta
note alpha link tree
delta
delta link gamma tree alpha delta vault alpha note alpha
tree beta
note gamma delta beta
tree link gamma delta delta
note gamma alpha alpha note alpha alpha vault beta vault vault alpha link tree
vault gamma
vault
tree link delta note gamma delta vault beta
alpha note link
vault alpha tree
alpha beta vault gamma beta note link
link tree delta link
alpha gamma tree delta vault gamma vault
gamma beta link alpha vault beta note tree tree link alpha gamma gamma tree alpha
delta tree beta
link tree link vault tree beta alpha
delta beta beta link gamma link link beta gamma gamma tree tree
note
alpha link beta
beta vault tree vault gamma tree delta alpha
tree
note tree gamma
note
link alpha vault vault alpha
note gamma gamma beta
alpha tree
link beta alpha delta
note note
vault note alpha
tree vault delta delta tree alpha link beta link delta
gamma alpha gamma
link vault tree beta link beta vault alpha link
beta
note gamma alpha link delta
tree alpha
alpha link note vault gamma link note link vault delta vault note note alpha link gamma
alpha
vault beta vault vault
tree delta
delta delta delta alpha gamma alpha gamma vault
gamma vault vault
delta delta beta gamma delta beta tree vault tree tree note gamma gamma
vault delta link link alpha link vault delta
alpha link tree
delta note delta gamma beta note beta gamma note link note delta vault
beta vault link
alpha alpha delta link note tree link beta
link gamma gamma
tree delta
vault delta
note alpha gamma beta vault link delta
gamma alpha vault vault alpha beta delta beta note
vault gamma
vault alpha beta alpha
tree alpha
gamma beta link beta
link
tree tree gamma vault
gamma link delta
gamma beta note
note note beta gamma tree alpha tree vault delta beta note gamma tree
link note delta
alpha link note alpha delta gamma link gamma vault gamma alpha note alpha note beta gamma
tree
alpha
beta note alpha tree
gamma
alpha note
alpha
link tree delta
beta alpha vault beta note beta link note alpha beta
note note beta tree vault vault delta gamma tree
beta
tree gamma alpha alpha note delta vault delta alpha
beta tree delta delta alpha
tree vault note note note gamma
beta link vault gamma link gamma
beta vault gamma tree delta delta beta link
tree vault delta note alpha gamma tree beta delta note delta vault delta alpha vault
delta note tree link link
beta gamma beta note vault tree
gamma note vault vault link
beta
vault gamma alpha tree tree tree
beta beta delta beta link beta alpha beta
alpha delta
beta delta
tree delta tree alpha tree delta
vault note note
delta
delta link delta link tree note tree alpha gamma vault delta link gamma delta gamma gamma gamma alpha delta link tree gamma link gamma tree vault
tree tree tree beta
note beta link note note alpha delta tree delta beta alpha note tree link tree
note
alpha link beta gamma tree link
alpha vault note vault alpha
note link delta tree note gamma alpha vault vault vault note
delta alpha link link beta delta delta delta delta alpha alpha tree tree gamma
delta beta alpha delta delta
delta
alpha gamma link alpha delta gamma tree
link link vault beta link vault tree note alpha
alpha note delta link delta link
vault tree gamma tree
delta link delta gamma vault
tree note
delta
beta link alpha
delta vault vault
tree gamma beta link tree link link tree tree beta gamma beta tree
link vault beta
link
gamma vault
link tree gamma alpha tree alpha link vault alpha vault alpha note
delta alpha note delta gamma note delta beta gamma tree gamma alpha vault gamma
beta
delta alpha link vault vault gamma
note note gamma
link
link
link gamma tree gamma link gamma
vault beta
alpha gamma
gamma delta tree beta delta link tree
vault
beta
link gamma delta tree tree tree note beta tree
vault gamma link alpha tree beta beta note tree gamma tree link delta link note gamma link delta
link gamma link note
delta tree
link alpha
delta alpha alpha tree
link delta note
note tree note gamma alpha
note delta vault
link note
alpha gamma note
gamma
note
tree beta vault
link
vault beta tree
tree beta link alpha vault
tree note gamma
tree tree link tree
tree alpha
link alpha beta tree vault tree tree note beta alpha link link beta vault beta
tree vault link vault tree note link vault beta
alpha link link alpha tree note
gamma tree
alpha delta beta note note alpha tree tree vault vault note
vault delta tree beta gamma link delta gamma beta tree alpha tree beta
alpha delta delta vault alpha gamma vault
beta tree
link note link beta note
alpha gamma alpha
vault link link
link link gamma vault alpha link vault delta
vault gamma
beta
beta link
delta alpha beta delta gamma note gamma vault beta tree
note note
beta link vault link vault link alpha alpha
tree
vault delta tree note beta alpha link link
gamma beta delta link alpha delta beta gamma alpha
tree
vault vault gamma alpha delta
vault gamma
delta link note vault gamma delta note
beta
gamma vault link gamma beta gamma vault gamma
link alpha alpha tree vault
vault delta vault delta gamma link
gamma alpha vault
link beta gamma note note beta beta beta link
gamma
note
tree link note
tree
delta
alpha gamma
gamma beta alpha vault tree tree beta delta tree alpha alpha
alpha
tree
link
gamma vault delta delta note
delta beta delta note vault tree note note delta link
beta beta
vault gamma delta tree alpha
vault
link
alpha alpha tree alpha
beta gamma
beta alpha
beta delta vault delta delta link note gamma vault note vault
note gamma gamma alpha link
delta
link
tree
link tree gamma delta
tree note beta
tree vault note tree tree alpha beta gamma beta alpha vault alpha note note
link note link alpha
tree alpha gamma link
tree delta gamma
tree note gamma note beta gamma alpha gamma vault link link gamma note
delta vault beta gamma beta
gamma beta link gamma tree
link
beta beta vault link alpha
delta beta alpha gamma beta delta beta vault delta alpha
delta link vault tree vault
vault alpha gamma
note note alpha
note alpha gamma beta
alpha vault beta tree
delta
vault link
alpha tree vault vault beta beta
delta
beta alpha beta
beta
beta delta beta
delta
tree delta link delta delta
delta gamma gamma tree link gamma vault gamma
beta alpha tree link note note
alpha delta vault gamma beta vault vault
delta
link tree gamma vault link beta note
note delta note delta link link vault
beta
beta note link vault tree link delta tree delta beta link
beta vault link note
alpha note beta delta link gamma link delta beta tree alpha delta tree note tree vault
beta beta beta tree vault alpha link tree delta alpha tree vault delta gamma delta tree tree
note vault delta tree gamma
vault tree tree link note vault tree vault alpha vault delta beta vault gamma delta vault delta alpha
delta
alpha
gamma tree gamma beta vault alpha beta beta delta link
vault link tree
link vault tree gamma tree delta link beta vault delta
vault vault delta link delta delta note link alpha note beta tree
tree alpha link gamma tree link beta delta
gamma gamma tree vault delta gamma gamma beta tree
delta vault alpha link beta
beta gamma gamma alpha link link vault
beta
tree alpha delta gamma tree vault vault alpha beta note
vault beta
note gamma beta delta tree vault gamma alpha delta
link
link note alpha link delta note tree link beta gamma note gamma tree
alpha note note alpha delta gamma note gamma
tree tree tree
gamma alpha
delta alpha beta gamma tree link beta gamma
tree beta gamma gamma delta link gamma
delta delta delta tree alpha delta
alpha vault note gamma beta
vault gamma
tree note gamma delta vault delta note note
tree note alpha delta tree note delta gamma delta
vault note alpha link tree
delta link delta note vault beta gamma vault gamma link note gamma alpha note vault vault link beta delta tree
delta gamma alpha
gamma delta gamma
beta note note vault vault tree gamma link vault link beta
delta
alpha
delta tree tree link link note note
tree beta tree beta link beta note vault delta gamma tree beta note gamma alpha beta alpha vault vault
note beta
tree delta delta beta
note alpha delta vault beta tree
link
link
gamma beta note tree tree gamma tree link
link delta delta
tree vault link
note tree link delta delta delta alpha delta
beta tree gamma
delta
tree
link vault link gamma gamma link delta vault delta beta tree note link note note tree delta tree delta note gamma link link link tree alpha vault note note alpha alpha
alpha link alpha tree beta gamma tree
delta delta note alpha vault link alpha tree vault
alpha beta gamma gamma
delta alpha link
beta alpha delta beta beta beta note beta link link vault alpha vault delta vault
gamma link delta note
alpha delta beta link beta beta tree beta alpha gamma gamma delta
delta beta alpha tree gamma
note delta delta tree gamma
beta note tree
link
beta alpha tree alpha
beta
gamma link vault alpha tree tree vault note
tree beta note
beta tree delta delta
note alpha delta alpha link delta beta
alpha
beta beta delta vault
vault vault link link beta alpha gamma delta delta vault note note
link
vault note note beta link
vault tree vault beta gamma delta
delta tree link alpha gamma alpha
link alpha gamma alpha link alpha delta gamma link vault note beta note tree
tree link
alpha
alpha tree note vault vault
vault note link
gamma link delta delta delta link alpha tree
beta gamma beta gamma link note vault tree vault vault delta vault tree beta beta
alpha gamma tree
alpha delta delta alpha
vault alpha
beta
gamma beta alpha tree gamma
tree alpha
gamma gamma
alpha gamma alpha alpha beta alpha beta
tree vault
tree
vault
link gamma note alpha beta vault beta tree link note alpha note
link
delta link beta beta vault vault tree gamma alpha alpha vault note note gamma
link vault link
beta delta alpha vault gamma delta tree delta delta tree link tree alpha alpha
delta link note note delta vault vault vault tree vault
delta alpha tree beta delta link vault gamma delta alpha alpha note beta alpha note tree delta
note
delta link
gamma beta
vault alpha gamma vault note delta delta gamma gamma beta vault
alpha note
note vault link link gamma
vault
beta link vault tree gamma gamma vault vault link
vault gamma note vault gamma beta beta link vault alpha
gamma delta alpha tree
link vault link beta
vault delta link
vault vault alpha gamma vault delta beta alpha delta beta
vault vault link
tree link
tree note beta
gamma
alpha beta beta gamma note
delta beta note
note gamma alpha gamma link link link vault
beta beta beta gamma
tree tree beta alpha
delta vault beta vault
delta gamma gamma beta tree alpha vault note link note delta
note delta link link beta beta note vault vault beta vault beta
vault beta gamma
vault
delta beta gamma link tree link alpha delta note note vault tree delta
alpha alpha alpha beta alpha
vault delta delta
vault
beta link
beta delta vault note beta note note note delta link
beta
tree gamma
alpha vault alpha gamma note
vault gamma tree tree alpha
alpha gamma beta link link
alpha link beta note gamma beta delta note alpha gamma vault gamma tree alpha
beta delta note link gamma gamma
alpha beta
tree
delta alpha
tree alpha
note
alpha delta
delta delta vault alpha delta beta beta alpha gamma tree
alpha link alpha tree vault
delta alpha tree tree
note beta link gamma
vault
delta vault note vault link
delta beta vault
beta delta
link alpha alpha link delta delta vault beta delta
beta vault note beta gamma
note delta gamma
tree gamma
beta
note
alpha delta delta alpha gamma beta alpha
alpha
beta vault tree tree note beta gamma alpha note beta
alpha tree note vault alpha beta
tree
delta note
tree
alpha
tree
alpha tree beta gamma beta
beta alpha alpha link gamma link
alpha vault alpha note vault
link link
beta beta beta vault vault beta
vault vault alpha tree gamma link
link tree beta beta vault vault link
alpha delta beta vault delta alpha alpha delta delta
delta
tree alpha beta gamma tree note beta delta note delta
beta vault tree link delta alpha note note
tree link
alpha
link delta
note tree alpha link
tree link
delta note
tree gamma link gamma beta beta note
delta beta tree
beta alpha delta
link note link note vault tree alpha beta link delta gamma gamma beta vault gamma beta note vault delta beta alpha note vault delta beta tree delta beta note
tree delta link
link link gamma alpha beta link note
vault beta gamma beta beta
note tree delta delta vault gamma gamma alpha beta link tree tree
vault note alpha vault vault delta
beta note link
link
delta alpha
vault alpha link delta
tree note tree delta beta gamma vault
gamma alpha vault link gamma vault link vault vault delta vault vault
alpha delta note link link vault link alpha alpha vault tree gamma delta alpha alpha vault tree
delta tree beta
tree vault vault vault
alpha vault alpha vault delta gamma tree note beta vault delta
delta delta vault
delta note tree alpha
link link
beta gamma delta vault delta delta gamma
note beta vault
note note link
beta delta beta vault vault link tree gamma link
link
note tree alpha gamma alpha beta gamma
beta delta delta link vault
link
gamma gamma link tree
beta gamma delta vault gamma note beta
link alpha delta link
beta vault link note
note alpha tree link vault tree vault beta delta tree beta vault link gamma note beta note tree
tree note gamma
delta gamma beta
link tree vault
beta gamma
alpha beta note link link link alpha
delta
vault
alpha
note delta
link link link link beta beta delta delta
delta alpha
beta link link alpha vault delta link
note alpha beta delta vault link vault
note link alpha gamma vault link delta note tree tree delta gamma alpha vault tree
vault gamma alpha link beta vault
beta delta gamma
gamma vault
gamma beta note
gamma
delta alpha delta tree
gamma delta alpha tree vault
link
alpha gamma vault beta alpha beta
tree
vault
vault
gamma
vault vault alpha gamma note vault
tree
tree beta beta
link delta gamma tree tree alpha note vault link
note vault alpha tree link gamma
note beta note
note link delta vault delta vault alpha beta vault vault note gamma beta
note note beta tree vault gamma
delta
gamma link vault alpha alpha alpha note
tree link vault note
note tree gamma note
gamma
gamma gamma note gamma vault vault note delta vault beta link
note note beta vault alpha link
vault vault beta note note
vault note gamma
delta delta note gamma alpha
beta alpha
link note
gamma tree alpha note note link
beta link
beta alpha delta
tree tree link
vault delta beta delta vault note gamma alpha vault note alpha
beta gamma vault vault alpha tree delta
gamma note tree delta link tree link delta delta
note link note vault vault alpha link alpha tree
delta gamma beta tree
note link
gamma note delta delta alpha beta
beta note vault link
alpha alpha beta
alpha beta alpha
alpha delta
note alpha vault link gamma beta note
delta link
tree alpha vault gamma delta gamma delta delta vault alpha beta beta note link vault delta vault gamma gamma alpha vault tree
tree delta gamma alpha beta note vault delta note beta
gamma vault alpha gamma alpha alpha tree
vault note note
note vault link note vault
tree tree
note note vault beta
alpha
vault beta gamma beta
beta delta alpha vault alpha link tree
link
link tree link vault alpha delta delta vault note tree
vault vault vault delta note tree delta gamma vault vault vault alpha link vault
delta delta vault alpha beta link alpha beta
beta tree tree delta gamma alpha delta beta tree beta alpha tree beta alpha delta alpha tree alpha delta
link note
delta alpha beta tree
beta vault
tree vault note
link gamma vault tree link delta vault note tree note beta beta alpha tree
alpha beta
vault alpha tree alpha delta note
link delta
beta tree vault note delta link alpha note tree
gamma tree tree vault
gamma alpha note beta
alpha note
vault vault note
tree gamma note
beta
note alpha note tree note tree delta beta
gamma
note gamma link link vault
alpha
beta
delta delta vault alpha gamma
gamma tree delta
alpha vault alpha gamma note note tree note delta vault link beta gamma beta link note delta delta note alpha
tree tree
note gamma link
alpha beta gamma link gamma gamma beta alpha beta vault delta
alpha alpha beta
delta note alpha alpha tree link delta link
link gamma beta beta vault delta
note alpha delta delta
delta gamma link
link vault beta alpha link vault
vault alpha beta gamma delta vault note alpha note
gamma gamma vault tree vault note
gamma delta
link
tree note note delta gamma link delta beta beta
delta link note beta beta delta
alpha delta beta beta note delta note vault vault gamma beta beta note alpha tree note
gamma beta
delta link tree tree gamma
delta beta tree tree delta
beta note
vault
beta tree gamma
alpha
delta tree note gamma vault tree
link beta tree alpha delta note gamma link vault
link note link delta delta link beta
link
beta note note link
alpha
delta note link note tree delta alpha tree tree
link alpha alpha beta note note tree tree
vault beta
beta delta
note gamma link tree
gamma alpha
note alpha alpha note
vault
link vault beta vault tree note vault delta beta beta beta beta link
delta gamma tree tree beta beta link note tree vault tree link delta note note
delta link link alpha alpha
alpha
delta gamma alpha beta alpha beta note beta note delta delta beta delta
note tree gamma link tree beta tree delta beta tree gamma gamma link
link link tree gamma delta link delta gamma alpha link
beta beta delta beta
note gamma note note
delta beta tree delta tree
gamma gamma
alpha delta gamma vault beta
vault note
beta
link alpha note delta link delta link note delta delta link gamma
gamma
link link note link vault gamma gamma note beta tree vault note
alpha alpha vault beta beta
alpha tree
delta
link
alpha delta beta alpha vault note note beta link tree delta note
link delta beta tree
gamma vault beta beta
vault beta
delta link alpha vault alpha tree link
gamma link tree beta note beta vault
gamma gamma gamma alpha alpha vault link alpha vault vault gamma
gamma link tree vault alpha vault note tree alpha gamma delta alpha delta tree vault vault
link vault
note link gamma alpha
link
delta tree vault vault
link gamma tree note delta
link beta vault vault link tree link gamma tree note link note link gamma delta delta delta delta vault gamma
gamma note
beta tree gamma alpha gamma alpha gamma alpha alpha note
vault
alpha beta
delta
beta alpha delta gamma tree vault beta
vault gamma
link
alpha note
beta gamma
gamma link beta note alpha gamma link delta tree link vault tree link beta alpha
vault gamma vault
link beta delta beta delta
alpha alpha alpha gamma delta beta note link link gamma vault link link alpha
gamma note note delta
vault
alpha
alpha alpha note link gamma
gamma tree delta
beta vault
gamma
link delta delta delta delta gamma vault link
link
link
note beta link gamma beta beta tree beta delta beta alpha gamma link delta alpha vault note link beta note alpha
tree
beta link
note
gamma delta
vault link gamma gamma note beta beta note tree
tree
vault link vault link tree
alpha link note delta gamma delta tree tree gamma
delta tree delta gamma alpha link
gamma gamma link tree beta alpha link beta link link vault vault gamma alpha
vault beta tree alpha gamma beta link vault gamma alpha
note
beta
gamma link note
alpha beta tree vault alpha beta delta gamma note vault delta vault gamma beta note tree
tree vault link gamma vault vault delta beta gamma tree
vault note link
delta delta tree vault tree link tree
beta note
note note alpha vault link note gamma vault tree gamma link
beta
gamma alpha
delta vault tree vault beta beta link beta tree vault delta note alpha tree vault note alpha link
alpha vault delta
alpha
delta gamma delta beta delta link link delta tree vault note delta link
alpha note gamma
beta vault delta tree link beta link tree gamma beta
gamma tree gamma tree
note vault note vault link beta alpha delta vault note
gamma beta vault gamma vault gamma link delta delta alpha note link link beta delta delta vault vault
tree gamma note
vault note
alpha
gamma delta gamma alpha beta
tree link
note tree vault beta tree beta beta tree
delta beta note note beta gamma vault note
link link vault gamma alpha gamma alpha gamma note delta gamma gamma
gamma delta vault
tree gamma vault note
beta note tree note note
delta note beta delta link delta gamma tree gamma
gamma delta note alpha alpha
delta
vault alpha note
tree
gamma beta link delta alpha alpha
tree
beta vault alpha vault beta delta gamma alpha alpha tree vault gamma tree gamma gamma link note
tree tree tree gamma
beta tree alpha vault gamma note gamma delta
vault tree tree note note delta note vault beta gamma
delta gamma delta beta beta
tree beta beta note
alpha alpha delta alpha vault tree gamma tree note
gamma beta beta beta tree delta alpha tree vault vault note note
note note tree gamma delta vault tree gamma note beta gamma vault delta tree tree vault
tree note beta note
note
alpha note link note alpha vault
gamma vault note alpha gamma
alpha gamma
link
gamma link link vault alpha beta beta gamma gamma alpha note vault beta beta tree gamma
beta link alpha tree alpha link
alpha tree
link note gamma tree link vault alpha
tree gamma beta delta link beta note alpha
delta gamma alpha delta alpha gamma
note gamma alpha
alpha delta beta tree delta note alpha beta alpha note
alpha gamma beta gamma link gamma link link
gamma beta beta vault
beta tree
tree
beta vault
delta
delta
tree
alpha delta link delta
beta beta
delta
beta gamma link beta
delta note note beta gamma note vault link vault delta vault
link alpha link gamma link vault alpha vault delta tree alpha vault link beta link note beta note note gamma delta delta beta gamma gamma delta delta note vault delta gamma delta
beta gamma delta beta
vault gamma link tree beta alpha
vault delta note beta tree
vault vault tree vault note tree link link
tree note alpha
link
alpha link link
link gamma link alpha alpha
alpha
delta link vault gamma vault link vault vault beta note link vault
vault vault note link
link
link tree alpha tree link delta tree
beta
link note gamma beta gamma gamma link alpha note tree vault alpha
delta gamma alpha link beta link note alpha beta gamma note delta tree link alpha gamma
delta
gamma vault alpha gamma beta gamma
beta beta alpha
link beta note note alpha
alpha delta alpha vault beta alpha
beta delta gamma tree link alpha note
vault delta link delta
vault
gamma link delta vault gamma
vault beta
vault gamma tree beta note link delta alpha delta note
link link tree
gamma delta note
delta link alpha
beta delta
note vault
vault note link alpha delta vault delta
gamma alpha alpha delta gamma
note vault link vault note gamma tree note
alpha link beta note delta vault
note link gamma note note
note vault vault
tree link gamma alpha note alpha vault note
beta
beta gamma
note vault link alpha gamma tree alpha alpha link link vault link vault link vault note delta tree note
delta gamma vault vault delta tree link note gamma
tree
delta alpha vault
link
gamma delta
alpha
vault vault link
gamma delta
delta
alpha
gamma alpha tree gamma gamma note note alpha link delta
tree gamma gamma
beta tree tree link link vault beta gamma beta
gamma delta
beta beta alpha note vault beta
gamma delta alpha gamma beta alpha vault link vault tree note
delta
alpha vault link
note link link
vault alpha beta note gamma note
vault delta link
tree
tree note note vault beta tree link link gamma
delta link note
note link
note beta tree vault alpha note link tree
delta alpha gamma tree link
vault note note alpha alpha link
beta alpha link link beta link beta
delta beta vault vault link
delta beta note
link gamma
tree
beta note gamma beta gamma
note
beta link tree
note note beta vault note alpha gamma gamma gamma delta gamma link delta vault
link vault vault gamma
vault alpha link delta alpha link
delta gamma vault vault delta vault
gamma vault gamma link vault note tree note
beta beta vault vault note gamma delta vault
note alpha alpha delta beta vault tree vault tree tree beta
beta
tree alpha vault note gamma
vault tree tree note beta
note delta beta beta
alpha
delta note delta note link tree delta gamma
gamma link
link note link gamma
link gamma gamma link
gamma
beta alpha tree gamma
alpha beta
gamma delta alpha gamma beta beta
gamma beta link delta vault vault beta
tree gamma
note
gamma gamma gamma gamma
alpha delta gamma
alpha
delta gamma gamma alpha tree tree vault gamma tree beta note link alpha
link beta
vault beta
gamma
note alpha alpha
delta tree alpha tree vault tree link tree delta link
note
vault link
vault alpha tree beta note
gamma delta alpha link note
note delta link alpha gamma tree note link
beta alpha beta
beta gamma link tree alpha link link
tree
note note tree beta gamma tree gamma alpha
gamma
beta
gamma
delta tree note delta tree note link alpha
vault beta
beta
link link vault tree vault tree tree alpha delta tree
alpha vault beta link
gamma tree link alpha beta tree vault
beta alpha
delta gamma alpha
vault vault note note link
tree link
delta link vault beta alpha beta vault link alpha link
vault
vault
note tree tree link alpha beta
vault tree
gamma note beta link alpha vault beta
alpha note note
beta alpha delta note alpha link alpha
beta gamma
gamma alpha note note link
link alpha
vault note
beta link delta
note
delta tree tree note gamma delta note link
note note link
delta beta note beta alpha alpha link gamma beta note delta note vault note tree beta note delta beta link
note vault vault
link
tree
vault tree gamma tree
gamma delta beta note
link tree gamma
delta vault note gamma beta link link note beta delta
link tree tree beta note alpha link alpha
note
note gamma link tree vault vault gamma alpha vault tree link delta
delta
tree link
beta
beta delta
note gamma beta vault vault tree beta tree note vault tree alpha note
tree vault
tree gamma link gamma
beta note
note
tree tree vault alpha link link
beta
link gamma tree
gamma tree
alpha vault alpha
beta beta alpha beta tree
vault gamma note note
vault vault
tree
alpha alpha
note
gamma
delta gamma beta note beta note note beta delta alpha delta
link alpha note
gamma link
note
beta alpha beta
beta delta alpha alpha gamma beta vault
note
vault link tree
note vault gamma vault
alpha vault
link delta vault
gamma delta note gamma tree delta
tree tree delta delta alpha delta gamma note tree beta gamma tree gamma delta tree delta
link
link
note delta gamma beta note tree alpha beta alpha vault alpha
vault
link
gamma gamma vault note tree
note link tree tree vault gamma
note note note alpha note
vault link
alpha note alpha link
note tree alpha vault
tree delta note link
beta delta
tree delta vault alpha alpha tree delta note delta gamma gamma
delta note beta
note note vault vault
beta
beta note note
gamma link alpha alpha
vault beta vault vault vault
beta
alpha alpha
vault tree gamma
tree note gamma
note gamma note tree note link
vault delta beta alpha note alpha alpha tree beta beta gamma gamma delta note note
note tree delta
beta beta
link link beta vault
vault delta vault note alpha
alpha alpha tree
note link gamma tree alpha link
vault beta alpha delta note note gamma
note alpha note note
gamma beta
tree
gamma beta
delta delta
vault
vault gamma note tree alpha alpha vault beta
gamma
vault vault note beta note link note tree gamma alpha beta vault
delta gamma gamma link link
note tree alpha vault
beta
vault alpha link
alpha vault link tree gamma
delta
delta note link beta delta gamma tree alpha alpha vault note gamma vault note
note alpha gamma tree beta vault
note vault tree beta
alpha vault beta tree link link note note beta gamma alpha vault link beta note tree
beta alpha link
link
tree note link delta alpha vault note vault alpha
beta alpha delta tree
delta
gamma note tree
vault link tree
link tree link
alpha tree tree tree
link link gamma beta gamma vault
link tree gamma beta
tree gamma note note note link
link delta delta note link note link
link note alpha
vault gamma
delta
vault gamma gamma note link alpha
gamma note
link
beta vault
tree
beta delta alpha note vault delta beta vault
link
alpha delta vault gamma
alpha link gamma note
link gamma link link
note link link link delta
link gamma tree
link
beta
delta alpha tree
beta note alpha beta beta note
vault beta delta tree gamma vault gamma link alpha link beta link
vault delta delta alpha beta beta beta
beta delta vault vault
link
delta link note tree note beta gamma note
vault vault
alpha beta alpha
vault alpha vault link note alpha alpha delta beta beta beta alpha
link gamma gamma gamma vault
alpha gamma
gamma beta delta
tree alpha tree vault gamma gamma
link
note
beta beta tree gamma
link note alpha
link tree link link note link tree
gamma
tree vault
tree
gamma delta note vault
alpha note delta
tree note tree gamma note note
beta gamma
note
gamma delta alpha alpha note note delta gamma alpha delta beta
alpha beta tree delta link note delta gamma
note beta
tree gamma alpha tree tree note beta vault tree
alpha vault delta vault alpha alpha
link gamma beta gamma tree note tree note link tree vault
note vault link alpha alpha
beta
gamma
gamma
delta delta delta gamma
link
link
alpha tree note gamma vault gamma vault tree vault note tree vault
gamma delta gamma gamma tree
beta alpha tree beta tree tree note beta beta note vault note delta
beta tree gamma alpha tree alpha delta note delta tree
link delta gamma
alpha vault gamma delta link vault
note delta tree beta
note note
alpha note alpha vault alpha beta note link
delta
vault gamma note vault vault gamma beta beta alpha vault beta
tree alpha beta tree beta gamma
tree tree note note
vault delta vault alpha beta tree delta vault alpha beta tree beta note note note link delta note alpha
gamma note gamma tree tree
gamma link gamma alpha link alpha
tree
vault alpha
note
tree alpha link note link link delta
vault vault gamma gamma note vault
note vault tree delta gamma
note link vault note gamma note beta vault delta delta
link link link delta alpha link link vault note tree
delta alpha delta
alpha delta gamma
note note delta note delta gamma note beta link delta beta alpha delta tree link
delta gamma
note
beta vault
tree note vault link gamma tree vault
delta
note vault gamma tree
link tree gamma gamma tree
vault vault note alpha alpha
vault
link alpha link beta note tree gamma beta beta link gamma note
link link link delta vault note gamma alpha
link vault beta note delta beta alpha delta alpha delta link tree
link vault alpha vault link
note tree link
tree tree note tree tree
vault beta
alpha tree tree delta note vault beta link link note alpha alpha tree
beta note
beta delta gamma gamma
delta vault alpha gamma link link vault alpha beta note note
delta gamma note alpha alpha alpha link link link alpha alpha note gamma delta delta alpha
gamma
gamma alpha
note gamma tree vault delta
tree
delta delta beta alpha alpha link gamma vault beta note delta alpha note delta gamma
beta alpha beta link link vault beta delta delta vault vault link vault vault gamma note tree tree beta alpha delta alpha gamma
beta alpha
vault tree note note note alpha alpha beta vault
note tree
note
delta
vault gamma
beta note delta beta
beta
vault gamma link vault
delta link beta delta
alpha vault tree vault gamma alpha beta alpha note note vault
delta
link alpha
note alpha link gamma vault vault link
note tree alpha delta alpha
delta tree delta link vault delta
delta tree
gamma vault gamma tree note link
delta vault vault link
beta tree gamma vault alpha link link vault alpha tree
gamma link alpha vault tree delta
alpha
alpha alpha link delta
gamma
vault note tree delta tree alpha alpha
note gamma tree
delta
delta note delta beta
beta
beta tree delta note
link alpha
beta link beta
beta gamma vault beta gamma
alpha vault
delta note
tree delta note tree beta
note gamma tree alpha beta delta delta gamma link delta link vault gamma
tree alpha
vault beta vault link
tree beta alpha vault gamma
vault tree note tree
vault alpha beta gamma
delta beta delta note beta vault
link beta link vault note note delta
alpha
link delta note alpha beta note alpha
tree note delta tree alpha link gamma note vault delta beta note link beta gamma gamma delta note link alpha link delta
vault link beta beta note
tree beta vault
tree link gamma note vault link beta delta alpha
delta
beta delta alpha vault beta delta link tree
gamma
link
vault vault gamma gamma beta alpha note alpha gamma
note note gamma
vault
note beta alpha note
link
alpha
gamma link delta gamma alpha
alpha beta alpha beta beta
vault note gamma note delta note
note gamma alpha vault note link tree vault vault delta delta tree delta tree alpha link
note tree
vault link
link delta gamma beta
tree gamma vault alpha vault note alpha alpha gamma vault
link gamma delta
tree link vault note alpha vault alpha
delta link alpha link delta gamma tree gamma tree alpha vault
vault alpha vault delta note vault gamma alpha vault note delta gamma
beta vault note link alpha alpha alpha alpha gamma
note note gamma link link
alpha vault tree vault gamma link beta vault
alpha note alpha link alpha alpha tree delta gamma vault beta gamma
link delta vault link alpha gamma note beta vault
link alpha
link
link alpha tree
link
delta link delta tree gamma vault beta note link gamma tree note alpha alpha note
note note beta
note gamma alpha alpha
beta
tree gamma vault
link
beta tree note
link
delta delta tree
alpha
vault note link tree link
vault beta beta delta beta
gamma tree note note
link note gamma alpha alpha note vault note
link tree
beta delta gamma
alpha delta
beta note delta link tree vault
beta
gamma alpha note tree alpha link link delta alpha vault
note vault note delta note vault delta gamma tree note gamma
gamma beta
vault tree note tree tree note tree
beta note delta note tree alpha link
link link note gamma note gamma link delta link alpha vault delta tree gamma note
alpha delta delta
gamma alpha delta alpha alpha
note vault delta
alpha beta alpha
beta vault note delta alpha alpha alpha delta link note
gamma
tree note alpha tree
beta alpha note alpha vault beta tree delta
link alpha note note tree note beta
gamma
note gamma link delta note delta
beta vault
gamma note gamma tree link
beta gamma beta gamma beta tree note beta delta tree tree gamma vault alpha gamma vault delta gamma alpha
tree note
beta alpha link
link beta vault vault
beta gamma vault gamma
beta note beta
tree beta beta alpha link beta link alpha beta
note gamma link note delta tree beta
beta link alpha link beta alpha tree beta delta beta gamma vault delta delta
note vault
gamma note vault tree beta
delta
alpha note delta note delta
tree note tree vault tree alpha vault vault note delta note link
beta
delta beta alpha
tree
vault tree vault beta vault vault gamma delta vault beta gamma note gamma
tree gamma
link beta delta vault alpha beta gamma alpha gamma vault gamma alpha
delta delta beta
note alpha vault beta link
gamma gamma
gamma note note delta
gamma tree
link
note gamma
link beta tree
vault alpha note vault tree
alpha delta
note note beta vault tree gamma alpha vault gamma note beta
link vault gamma delta link
delta note link note tree
delta alpha vault gamma note beta
note note gamma alpha alpha vault
beta note note link beta beta
beta link note vault alpha gamma tree note
delta
note note link tree link beta tree beta alpha gamma vault alpha beta alpha alpha alpha gamma gamma beta delta
alpha
beta beta tree beta tree
note vault note gamma
tree beta
tree beta link tree alpha alpha tree gamma
note delta gamma vault delta link alpha link tree tree gamma link note vault vault
link
beta
delta gamma delta beta vault note
tree link
gamma delta vault tree gamma link gamma alpha vault
link link vault delta delta gamma alpha tree link
alpha note beta link link tree
tree link alpha alpha tree alpha
vault alpha link alpha gamma delta beta gamma gamma link link
alpha tree delta vault note
link vault delta link beta gamma vault
delta
gamma tree alpha beta
beta gamma beta vault note
gamma beta link vault
tree delta alpha vault tree
link
delta vault delta beta beta alpha alpha
beta gamma beta vault
link vault delta
note alpha delta alpha delta vault gamma link
alpha link link
tree vault alpha beta note note beta
beta tree
vault link note vault delta link alpha beta vault beta delta note note tree link note tree alpha vault gamma link
vault vault gamma link delta alpha
tree link
note gamma alpha gamma
gamma
link gamma link note alpha
link vault beta beta link vault beta gamma alpha delta delta alpha note
vault alpha alpha tree vault tree link delta delta tree
alpha vault gamma alpha beta
gamma note
beta
tree tree link beta gamma alpha gamma
tree vault tree delta beta link
vault beta delta
alpha vault tree note
alpha alpha
link alpha delta gamma gamma
tree tree link note
beta
link gamma vault delta delta beta
alpha delta link gamma delta beta
alpha delta beta
tree alpha
tree link gamma tree note gamma
beta beta delta note tree delta delta
delta delta vault beta note gamma
gamma note vault vault tree gamma beta tree link link note tree vault delta note
link alpha
delta gamma link vault link vault beta
tree
alpha delta link vault beta
link
alpha vault alpha beta vault vault delta gamma tree delta beta beta gamma vault delta
alpha note delta
tree vault beta vault link delta vault gamma delta
gamma alpha alpha link
tree vault alpha alpha link
link note note tree delta link tree link beta gamma vault note beta tree
beta tree
tree vault vault
beta alpha beta gamma delta note vault delta
note note beta alpha
tree delta link note
gamma
tree
gamma vault link
link link vault delta link vault gamma
beta delta tree alpha note vault vault note alpha alpha note beta note delta
beta vault link link
vault delta delta tree tree link delta beta delta
vault tree
gamma delta
alpha gamma delta
gamma vault alpha note beta vault
tree vault vault
note link gamma tree delta beta tree tree vault
vault beta gamma
tree
vault alpha vault
tree delta tree
alpha gamma vault link gamma tree delta delta delta gamma vault note
vault alpha link vault
vault
beta alpha tree
gamma alpha gamma beta beta
vault tree note
tree link gamma
vault alpha gamma gamma link vault note vault
note note alpha alpha
beta delta tree beta note
vault gamma delta
tree delta alpha delta delta delta tree note gamma tree alpha gamma tree gamma
alpha
link tree
delta delta link
gamma gamma
note vault note tree note delta
tree link gamma gamma tree note gamma gamma tree vault gamma link delta beta
gamma
vault note gamma
note beta beta
beta link
beta tree note gamma note note gamma tree beta
note note vault
gamma tree note note note beta note note vault delta link beta gamma gamma vault beta beta note note alpha
link
link
delta tree tree tree beta link note
vault beta
beta gamma vault tree alpha
delta vault vault
tree note link
tree beta link gamma link beta note
tree vault vault note beta tree alpha tree beta vault vault alpha
vault delta note link
link beta link delta
link gamma tree delta link
note link note alpha note link beta link alpha note tree vault link note
delta note delta beta delta
tree link link vault link
alpha link alpha beta link
delta
link alpha vault vault vault
delta beta
vault beta
tree
vault
link tree link tree
link delta alpha tree link beta delta delta
beta delta
alpha
link tree beta link vault tree delta vault vault note note
alpha note note beta link note
delta gamma vault beta delta
gamma gamma
gamma beta tree link delta note note delta gamma note
alpha gamma tree link beta alpha gamma link
tree note link note beta delta vault vault gamma note tree gamma note
delta tree
link gamma delta
vault delta
vault note gamma link
note
gamma tree link vault alpha gamma tree note alpha link delta alpha link gamma beta alpha tree gamma alpha alpha
delta tree vault gamma vault alpha
alpha tree gamma tree beta beta delta tree
note tree gamma link tree
gamma vault gamma
note
beta delta
note
link link
delta gamma beta link
beta tree tree tree tree
delta alpha tree
note alpha alpha
link
delta alpha vault delta vault beta gamma vault delta gamma alpha vault link link beta
delta beta
vault delta note link gamma alpha tree
beta vault gamma link note tree tree gamma tree delta delta note delta vault
gamma alpha alpha vault tree delta beta
link alpha alpha delta link gamma beta beta tree tree gamma link
gamma vault vault vault vault beta
vault
link
vault gamma note link vault
delta alpha
link gamma
gamma beta delta
alpha beta note
note beta tree tree tree vault beta link
alpha note tree gamma delta delta vault alpha link note
delta link delta beta link note alpha alpha link link beta beta note note
link beta delta alpha delta
delta
beta
delta note alpha beta beta
note tree alpha note note gamma
tree
link gamma tree beta
note alpha link alpha gamma link gamma
beta note alpha delta vault gamma link
vault vault gamma vault
link
alpha beta alpha
vault vault tree alpha link note note tree delta note
tree note note
vault
link note note
vault
gamma gamma delta vault note vault delta link vault beta note vault
link alpha delta note vault tree tree note
alpha vault
tree
beta gamma gamma
tree delta alpha
tree link note beta
alpha tree link tree note vault alpha delta vault note
note
note tree delta gamma alpha
alpha link link link alpha alpha
beta beta alpha beta alpha beta
vault beta gamma
vault vault link tree gamma note vault link
beta
vault delta note gamma note beta alpha gamma link vault gamma delta note tree
tree alpha vault
link link
vault delta note
link beta delta tree alpha beta beta alpha link
delta
link tree
gamma tree tree gamma tree alpha gamma
note gamma
vault link vault beta
delta delta gamma gamma vault gamma
alpha delta vault tree note link vault note link
link gamma vault
vault beta
alpha
note delta
link
alpha tree
note vault note link tree gamma
gamma link gamma vault
note tree link
vault gamma delta link
beta tree link delta tree delta
link delta alpha
tree
gamma
beta gamma note
note tree alpha gamma gamma vault link link delta alpha note gamma vault alpha note gamma delta link beta alpha vault link tree note delta alpha tree
delta
tree note delta
tree link alpha
note link
note
vault tree tree link beta alpha delta gamma tree link
vault vault alpha
link link beta alpha vault vault link alpha alpha beta
alpha beta delta vault delta gamma
link beta gamma beta vault link alpha beta tree delta gamma alpha gamma
delta
vault
delta note
note
alpha link gamma delta beta tree alpha
link delta gamma gamma link vault
link delta note link
delta link link beta alpha vault
delta delta
link gamma delta alpha gamma beta alpha delta
beta link note
delta tree vault delta link gamma alpha note link delta
tree
alpha
gamma delta gamma delta tree link vault tree vault
link
delta beta
tree note
delta
vault vault alpha
note link link delta gamma vault note vault link
note delta tree tree delta
alpha
link beta
beta vault
link
tree tree
gamma beta link delta note note alpha gamma note link note gamma gamma note tree
beta
beta tree link note link gamma alpha gamma delta beta
beta link link
gamma gamma beta note beta vault gamma delta
beta delta note note note gamma tree tree tree
link note note gamma gamma
note beta note beta note tree
tree
gamma vault note
gamma delta note
tree gamma link beta
vault gamma link gamma alpha beta tree note link alpha gamma
link beta note
vault vault
note tree delta alpha vault
tree alpha tree alpha
gamma alpha alpha alpha tree note tree tree beta link tree vault delta beta vault alpha beta
delta
note alpha tree beta gamma beta alpha tree
beta delta vault
vault note
gamma beta gamma tree vault tree beta delta note delta
alpha
note tree
vault
beta gamma beta delta link
alpha link note tree note beta alpha tree tree
gamma delta
beta alpha alpha gamma vault gamma alpha
gamma
alpha
alpha tree gamma link alpha delta tree
alpha beta
delta vault link tree note tree beta delta alpha vault note vault link tree link
gamma delta beta alpha alpha
beta vault gamma delta vault
alpha link gamma link gamma vault vault beta gamma delta link beta beta vault
beta link
beta vault beta delta note
delta tree gamma tree link note vault vault note tree
link tree
gamma note
note tree
delta
alpha
gamma
link
beta
beta
alpha
beta delta beta
note beta beta gamma delta note link tree link beta delta note alpha
beta delta delta tree tree vault tree gamma alpha
link
beta link
delta
beta tree gamma vault
link tree beta
beta alpha alpha
link link note tree link beta gamma beta tree gamma
vault delta gamma note note beta gamma
delta delta delta note note note tree delta beta link
alpha tree note
note tree delta alpha alpha vault gamma gamma vault tree vault tree note link link alpha alpha
gamma tree beta
alpha beta
vault vault tree link
alpha delta gamma delta link gamma alpha link beta gamma
vault tree note link
alpha link link delta beta beta delta
vault
beta
alpha
gamma beta tree gamma beta note link
tree alpha beta tree alpha
note note note
link gamma beta note vault beta beta tree
link beta note note tree delta
tree vault link note note gamma
alpha
vault link vault gamma link beta beta alpha tree
beta beta alpha tree
alpha
link
alpha note link alpha link note gamma delta alpha note tree
alpha link note vault gamma delta link vault link alpha alpha
note beta tree gamma beta tree tree vault delta beta link beta vault
link note alpha gamma delta gamma beta vault
alpha tree alpha delta link link alpha delta gamma beta delta beta
delta link alpha
beta note alpha
link note delta note
alpha tree gamma delta vault gamma beta
gamma
tree beta delta link alpha note alpha alpha link gamma delta gamma
tree tree tree
tree delta
vault beta
link tree beta alpha
tree gamma note note delta tree vault gamma vault delta gamma tree delta beta link beta
alpha vault link
tree vault
vault beta beta
delta vault
vault
tree beta tree delta gamma alpha
tree link alpha beta delta beta beta delta gamma gamma delta tree
gamma tree alpha link
vault
alpha link delta beta tree gamma tree alpha
gamma
gamma note
vault note alpha link vault beta link alpha delta alpha vault alpha delta
beta tree beta note
beta vault
gamma delta tree delta vault alpha
tree
delta link beta link alpha tree tree tree note link tree delta
tree link link note tree
beta
gamma alpha gamma alpha
beta vault note delta alpha alpha
delta
delta note vault
tree vault vault gamma gamma
alpha vault tree link gamma
gamma beta tree link tree tree
note note tree gamma
vault alpha note delta tree
alpha beta link gamma gamma vault
beta alpha alpha delta beta link link note gamma
tree
beta tree link delta delta alpha note vault alpha tree beta tree beta tree note note gamma beta
alpha
note gamma
tree vault link vault vault note vault vault
gamma gamma delta gamma
gamma alpha beta beta
gamma beta link
alpha
tree tree note link alpha vault vault beta note
vault delta delta alpha tree delta
beta beta tree
gamma
note gamma beta note
note
beta alpha alpha tree delta tree beta alpha
gamma link delta vault vault delta vault alpha
delta delta vault gamma gamma tree vault beta note beta
beta link
note beta note link gamma delta delta
vault
gamma gamma vault beta beta alpha note link alpha gamma gamma note
note beta
delta alpha beta
delta delta
alpha link
delta gamma tree link note link gamma gamma tree vault beta vault link
gamma link delta link link link alpha note beta gamma tree
beta delta gamma
delta
note
tree gamma tree gamma beta beta beta beta
vault vault gamma
vault tree tree vault vault link
alpha beta delta alpha note beta gamma beta
link
vault delta delta
note link gamma
note
delta tree tree note beta alpha tree vault gamma link
note link gamma beta alpha delta
link
alpha link tree gamma vault gamma
link alpha link
gamma tree link tree alpha
link
tree alpha note alpha vault vault delta tree gamma
note
beta
gamma
beta link vault note
link
tree
delta note note
tree tree delta
gamma delta alpha
gamma vault vault gamma vault
note
tree alpha
beta link delta beta tree delta tree vault alpha link beta note note link
beta note tree note delta tree alpha
beta
vault vault beta link alpha tree note
tree
note note link delta link
gamma
note vault
note
vault
gamma beta
alpha note
alpha tree note
alpha
alpha gamma tree link tree note alpha
beta
note alpha
note beta
tree beta
alpha vault vault note alpha gamma beta beta delta note alpha
alpha alpha
link beta alpha link link link delta note alpha gamma
beta gamma beta alpha gamma
delta beta tree tree alpha tree alpha beta gamma vault
tree delta alpha link vault
link tree
link note note link note
tree alpha vault beta link note vault gamma link gamma
gamma
link
gamma
link
tree gamma vault link link beta vault delta delta alpha
beta tree alpha
delta note tree
beta link beta delta beta vault alpha alpha note delta alpha
alpha
note
alpha gamma vault gamma gamma delta gamma
tree alpha beta beta
link
beta gamma alpha
alpha tree beta gamma gamma vault
vault tree
tree gamma link
gamma alpha alpha vault note beta
note
alpha beta
link vault tree alpha
alpha note note vault note
alpha beta vault note
link delta
note alpha gamma alpha
tree beta alpha beta note tree tree
gamma alpha tree beta beta delta tree delta beta
delta alpha
note
delta delta
link
gamma gamma delta tree gamma tree
gamma link note tree beta beta link
delta beta tree note alpha
gamma
beta beta tree note tree
delta
note beta vault
link delta
vault tree beta vault
vault delta
delta vault delta link alpha delta gamma link tree vault alpha note vault note
gamma link
link delta alpha link link vault delta note vault gamma link delta alpha gamma vault alpha tree alpha alpha
gamma tree beta delta beta delta
gamma note
gamma link vault tree alpha
gamma tree link gamma delta tree delta tree delta tree
beta vault note link note alpha gamma vault link beta alpha vault delta note alpha note link note beta alpha
beta tree alpha alpha
tree beta
alpha link tree note tree beta delta gamma vault note note
tree alpha
beta note
beta vault alpha alpha gamma vault link vault
vault note beta delta
vault
gamma
beta gamma link link
alpha
note link delta delta beta tree delta gamma link delta
alpha beta vault link note link delta
alpha vault beta
delta alpha gamma tree
alpha link alpha
beta tree
alpha alpha
beta tree
link
vault gamma note note note
gamma gamma alpha link link beta link delta link link note vault
link beta tree link link gamma
alpha tree note alpha link gamma
alpha beta
tree tree vault link alpha vault gamma delta
gamma alpha link link beta delta beta delta delta delta vault note tree alpha gamma delta note
tree delta beta gamma delta note note vault delta vault alpha delta note vault delta gamma note delta
alpha beta beta gamma
link gamma gamma
delta
tree link vault link tree note gamma
vault delta alpha
tree
delta vault gamma gamma vault delta delta delta delta gamma beta tree beta tree tree
tree delta
note link link note
tree note gamma
note gamma link
gamma note vault alpha beta vault link link gamma
link note
vault beta
delta vault
gamma link vault gamma gamma beta alpha tree
note delta delta alpha link link delta gamma gamma
beta gamma note note gamma note vault note beta gamma gamma beta vault
delta gamma
link
beta vault vault alpha beta vault vault note tree
delta
link
delta
note
beta vault alpha delta link link
link alpha tree vault alpha gamma link alpha beta note
delta tree gamma
tree beta link
beta
tree alpha vault tree tree note gamma beta vault alpha beta vault
alpha beta note delta link delta delta gamma beta beta note vault
tree gamma tree gamma alpha gamma alpha
link alpha note
beta delta delta beta beta
tree
alpha tree vault
alpha delta note beta beta beta link delta delta link beta
vault delta delta
tree delta
link link gamma delta delta vault link tree note
note
beta tree alpha delta vault beta beta gamma gamma link alpha gamma note beta beta alpha gamma gamma
gamma vault link beta
tree delta note
vault
link
note
link delta beta delta beta tree gamma note note beta
tree beta note link link alpha beta gamma link delta gamma
tree
link beta note link alpha note alpha note gamma tree vault link
alpha vault
gamma alpha gamma
tree note
tree delta alpha tree alpha gamma
tree
alpha link
alpha
gamma
link
tree vault
gamma
delta tree gamma tree tree vault tree delta tree gamma tree
delta
beta gamma beta vault note
note alpha note beta
beta delta
beta tree vault
note
link gamma alpha delta
link
link gamma note alpha gamma tree tree delta delta link vault gamma alpha tree vault beta link delta note gamma vault note delta vault note vault delta
beta gamma delta
tree delta note link
note tree link
tree link beta delta delta
vault beta
link note
note alpha beta tree alpha delta beta note beta note note
tree
delta alpha beta alpha
link alpha tree
tree
note
alpha tree delta tree
note tree alpha link vault vault link note gamma beta beta note vault
gamma link gamma beta beta vault delta note tree vault tree beta vault gamma vault
beta beta delta
note
note beta
gamma tree note beta tree link vault vault link vault link
delta
beta delta tree vault
beta vault tree tree
alpha link delta note
vault beta note alpha link tree link gamma alpha delta note note
tree gamma
tree alpha link beta
beta
alpha
tree beta
delta note link link vault
tree alpha link vault delta beta
alpha tree gamma note alpha
gamma beta alpha tree vault tree tree tree link
delta note gamma tree tree link
gamma
tree note
gamma note vault alpha note alpha
note delta vault
delta link note note vault link link note
alpha link delta beta vault gamma vault gamma tree alpha link tree delta beta link tree beta
beta
vault gamma
beta gamma link vault tree tree alpha note link tree delta delta
alpha link tree gamma
delta
beta beta link note delta tree vault gamma note link gamma alpha alpha tree beta delta tree alpha delta note alpha beta gamma delta alpha
vault tree tree delta vault beta beta beta
vault note note vault beta alpha
gamma link vault gamma alpha delta note
link note tree tree beta beta alpha delta delta gamma gamma tree beta gamma beta
vault gamma beta gamma beta beta delta beta beta alpha link link
link tree vault tree vault note vault gamma
note beta tree gamma delta gamma
gamma beta gamma beta beta link
delta tree gamma
note beta
gamma tree gamma link link note
link alpha
gamma beta link vault
beta
tree
tree
gamma tree beta alpha note gamma gamma delta beta link link gamma delta beta alpha gamma link gamma
tree
alpha beta alpha gamma delta note gamma alpha tree note
alpha alpha tree alpha
beta link vault beta beta
alpha link vault beta delta
vault vault
tree delta tree delta alpha
link
link beta vault
tree beta vault link delta delta beta delta beta beta delta beta note tree link beta
link link beta link vault
gamma
delta delta
link link note note vault
alpha
vault
delta gamma alpha gamma
tree tree tree link gamma vault note beta alpha delta
note
delta beta beta gamma delta tree delta beta beta alpha link gamma alpha
link note tree alpha note
note
vault tree vault
alpha alpha vault tree note delta beta link
delta beta note gamma vault vault
alpha link
note alpha alpha link tree beta tree note tree gamma note
gamma link tree vault link alpha delta beta alpha
vault
vault note alpha alpha vault alpha link alpha note beta
vault beta beta tree beta
tree tree tree beta gamma
alpha alpha alpha beta tree tree tree vault
beta vault
delta delta tree note link vault link
delta link alpha link gamma delta alpha tree alpha alpha vault alpha beta vault beta
gamma tree delta tree tree
note vault beta tree note beta gamma
delta gamma vault
alpha tree alpha link vault gamma delta link beta tree
alpha tree
tree note gamma vault note
tree delta alpha gamma
alpha gamma alpha link vault gamma alpha note link delta
tree beta vault vault note note link vault delta link gamma alpha vault tree delta link tree vault vault alpha vault
beta alpha tree
tree note alpha beta link note link alpha delta link alpha beta
gamma vault link gamma
delta vault vault vault link beta tree
delta delta vault tree alpha link vault
tree vault link delta tree note alpha
gamma vault
beta
tree alpha tree
alpha
delta link link link note alpha alpha alpha tree
note
beta delta beta beta link beta gamma vault alpha tree
gamma link link delta beta vault beta tree note tree vault
link
alpha beta vault note
delta beta gamma beta link link
gamma link vault
link beta alpha note
link
gamma beta
tree note alpha delta
alpha delta
tree alpha delta gamma link note
alpha vault vault link tree note vault alpha note alpha beta note vault delta
note note alpha tree
vault tree tree delta link link vault gamma
gamma beta beta gamma
vault
beta vault alpha
beta delta note vault tree delta note link tree note vault beta beta gamma gamma link beta link note gamma
note gamma gamma
gamma beta tree link beta
link beta gamma vault note gamma delta alpha
delta gamma delta delta vault
link gamma link
note note tree
delta vault alpha link gamma vault
beta gamma tree
note tree vault beta
vault
alpha note beta alpha alpha vault gamma link
tree delta
gamma delta tree gamma gamma tree
delta delta delta link
note gamma gamma vault
gamma link link note gamma
note alpha note
vault gamma alpha vault note link
note tree
alpha delta
delta note note gamma delta link tree beta gamma note
link link beta link
link link
tree beta
alpha link beta gamma gamma gamma
beta alpha
vault
note link beta delta link
delta beta note gamma
vault alpha gamma note link
delta vault
vault link
alpha
beta delta alpha
gamma note vault link beta tree vault beta link alpha gamma vault tree alpha
tree beta tree alpha delta delta vault vault gamma note beta tree
link beta
note gamma vault note beta
delta link note alpha tree gamma note note
note link beta beta vault link
beta delta vault link
delta
delta link vault gamma
tree vault
link gamma link
vault beta
note alpha delta tree alpha gamma vault
note delta link link link
delta beta alpha
link tree gamma
vault link
gamma alpha tree alpha tree delta link beta
beta note beta
delta tree delta gamma delta
tree vault tree vault vault
link gamma note link beta link delta beta tree tree gamma note tree alpha
note tree vault delta vault delta
beta alpha gamma alpha beta
beta delta gamma note beta tree beta delta gamma delta beta
beta gamma delta gamma vault vault
alpha delta delta note delta beta alpha alpha gamma note delta link note alpha note beta alpha vault
delta note
link link
note vault tree tree delta note alpha vault
delta beta delta vault
gamma tree beta
beta
beta gamma
note alpha link vault alpha link alpha beta
note alpha tree alpha note
tree gamma tree note note
beta link note gamma link delta link
tree link tree tree gamma alpha gamma vault note note
note link gamma tree delta note
tree vault delta vault tree gamma tree tree alpha beta note
tree link alpha
note alpha delta vault
gamma beta
note delta tree
tree link vault gamma link tree note beta tree delta
gamma link beta beta
beta tree
gamma gamma tree tree
beta beta gamma vault vault
link
note note gamma beta vault tree link alpha link vault delta link link delta gamma gamma link vault link beta vault delta alpha beta beta beta delta link alpha tree link note
beta vault delta link note gamma link tree
delta alpha
delta delta alpha tree vault
beta link link link delta delta delta delta tree gamma beta note delta
alpha link alpha delta vault beta delta tree delta vault tree delta link
vault gamma delta delta alpha gamma tree tree gamma
gamma tree tree
alpha alpha
note
link alpha
delta beta tree note
vault alpha beta
tree tree alpha
gamma gamma
vault link
beta alpha beta delta note note gamma alpha link
note note vault beta note
gamma link vault link
link note beta gamma alpha
vault alpha link vault vault alpha vault alpha note beta beta beta tree link note alpha
alpha delta
note delta gamma
link gamma
alpha delta delta tree delta note
note note link
link alpha note vault delta gamma note delta vault note beta alpha
vault alpha delta gamma beta tree vault
vault
delta delta
tree note delta delta beta link
gamma alpha vault beta
note beta note note
vault delta beta link link
alpha
note tree delta delta alpha
link beta note
link tree tree
link beta
beta alpha
gamma alpha beta note
beta beta gamma beta link
beta gamma link beta link
alpha delta gamma
delta vault gamma vault note beta gamma delta note delta vault note beta delta
alpha link note beta
tree
beta note
gamma vault beta note link link delta alpha note alpha
alpha tree delta
link alpha link
alpha alpha gamma
gamma vault note tree beta tree beta
delta link tree link vault
gamma
tree delta note delta vault
tree tree gamma gamma beta link tree
tree gamma gamma beta vault gamma alpha delta
link tree tree note tree delta note tree
link link link delta tree alpha alpha gamma
note
gamma tree beta alpha delta link gamma note delta gamma
note gamma tree note vault delta alpha delta beta note delta tree link delta
delta tree tree delta alpha
link vault tree delta
vault note beta delta note alpha
gamma alpha
alpha link delta delta
note gamma
link delta link
note
gamma alpha
link gamma gamma gamma
delta
vault
link beta link link gamma tree alpha note
note vault
gamma
gamma tree
vault delta vault vault alpha tree vault
delta note tree vault beta vault
beta beta tree
tree gamma gamma note
tree beta
alpha link vault vault beta alpha beta link vault vault delta alpha note delta link gamma note
alpha
note link delta beta link note link
gamma alpha
alpha beta beta gamma
link
delta link link delta link link tree tree vault delta link
note alpha
tree vault
beta gamma gamma alpha tree
gamma vault vault vault alpha note vault delta alpha link delta tree tree note beta note
gamma
beta beta link alpha note link link vault note
note delta gamma note link tree beta
beta
beta link
vault delta link
tree
note note gamma tree link
link tree
vault tree gamma link delta vault vault note beta alpha alpha link
link delta
tree
tree gamma tree
tree delta gamma tree tree alpha alpha
alpha note
note beta
delta vault link link delta beta tree tree
link gamma alpha link link link note link delta
beta
delta vault
vault link
tree
note link alpha link delta
gamma beta beta note link link note alpha tree link link delta link tree
delta beta vault delta
note alpha beta beta
link
gamma note beta note
alpha
delta vault
link
delta
tree delta vault gamma tree delta
gamma link
vault link beta link gamma
link alpha
beta tree alpha delta gamma
note
alpha gamma gamma alpha alpha alpha delta tree note
tree vault delta note alpha note alpha tree
gamma vault
link link alpha gamma gamma link note tree alpha
note delta gamma beta note tree tree tree alpha
note vault gamma
link alpha
delta delta gamma note
vault tree note link vault
note delta tree tree alpha
link link beta vault gamma link link alpha
alpha
alpha gamma delta alpha gamma vault delta tree alpha
beta note link gamma tree
beta beta
gamma delta beta
gamma beta vault tree
gamma tree tree delta alpha
link tree
link vault beta note delta link note alpha vault
link alpha delta delta alpha beta vault beta beta delta note tree delta
link
note
vault link
delta vault link delta note
note alpha alpha gamma delta tree note tree alpha tree alpha
link note vault tree beta
gamma vault tree vault
tree beta link note vault alpha alpha delta
vault vault alpha
vault
alpha
link
alpha
gamma
gamma delta note vault
delta link beta
alpha alpha
tree
tree
beta tree
delta note gamma link vault delta
vault beta tree gamma link delta delta beta alpha
alpha delta note beta tree link alpha
delta alpha tree gamma link beta beta beta
alpha delta alpha vault link vault
vault vault alpha beta alpha link
note alpha vault vault alpha vault
alpha tree gamma delta note alpha note alpha delta note delta delta note alpha delta delta
link gamma vault delta vault alpha beta tree gamma beta beta
tree vault tree alpha delta vault
note beta delta note
delta
alpha gamma delta delta alpha
delta alpha beta alpha
beta gamma tree
link link
note vault alpha beta beta tree vault gamma gamma alpha vault gamma tree link note delta vault gamma
alpha gamma beta vault note gamma vault delta
alpha delta
alpha beta gamma alpha tree link note
beta delta gamma tree tree beta vault tree
gamma delta link gamma delta
note beta
link
tree
alpha note link note alpha alpha note alpha
alpha delta beta vault
note vault
vault
tree delta gamma beta
alpha alpha tree
vault tree tree
alpha
delta note vault delta vault delta delta link note alpha delta alpha beta gamma tree
vault tree tree gamma beta
note link gamma tree
beta beta link link vault alpha note
gamma vault vault delta gamma note tree link
tree vault gamma delta
gamma tree note
tree note alpha
vault note
note
delta
beta tree vault link link vault delta alpha
gamma alpha
tree vault link
alpha tree delta tree beta beta beta gamma beta
beta tree delta tree link gamma gamma
tree note delta vault beta note tree note delta note vault alpha alpha alpha gamma vault tree gamma link gamma delta tree gamma
tree note alpha link alpha alpha alpha tree note alpha
delta
vault tree gamma
vault alpha
alpha
delta alpha vault gamma gamma gamma beta alpha delta beta gamma gamma gamma note beta link link
vault note alpha note
tree gamma delta gamma tree tree
tree
alpha delta link link
beta note tree link link
alpha gamma vault tree alpha gamma tree delta alpha link tree
alpha
tree note link alpha gamma vault vault
link vault delta delta beta
beta beta delta beta alpha vault delta gamma gamma
beta beta note
delta
beta
link tree note
link note vault beta
vault link delta link delta note
note tree gamma
alpha tree alpha beta alpha
tree link beta link beta link alpha
note alpha
gamma vault alpha alpha tree note alpha link gamma alpha
delta gamma beta delta alpha
alpha tree delta link
alpha tree note vault tree beta delta
gamma vault delta link alpha link delta note vault link gamma beta beta beta tree alpha note
note link link gamma
delta tree alpha tree
vault
link
note
link note note alpha note vault
tree beta alpha delta delta note link note
tree note tree link
beta alpha delta
link alpha link gamma
vault note note
vault
delta delta vault gamma
link gamma delta tree alpha link gamma vault vault link alpha vault
alpha tree note gamma alpha
link alpha vault
alpha alpha vault
beta tree delta
note vault gamma
alpha tree
gamma gamma link vault note
delta delta tree link tree beta beta vault vault link link link
alpha delta link tree vault gamma beta
beta note link delta gamma
alpha
alpha tree tree tree
gamma link link tree gamma beta delta tree beta tree tree gamma link alpha beta
note
gamma note alpha
tree link
gamma link tree gamma note
link
note gamma note note beta link gamma
tree link alpha tree delta
alpha
link beta tree
beta alpha delta tree
link alpha note tree beta vault link beta tree delta
link beta
delta tree vault delta vault vault gamma vault
gamma vault alpha gamma beta beta tree tree
note note vault
beta gamma
link gamma beta tree
beta alpha beta vault tree link
vault
alpha note
tree
beta note link gamma
gamma note alpha vault note
note delta beta note link delta link note vault link
alpha
vault
vault
note
tree alpha vault gamma link delta delta vault vault beta delta note
beta delta link
delta note delta beta
delta
vault tree beta link beta delta
vault alpha vault note
gamma gamma
note
tree beta link link beta gamma note link beta alpha gamma
beta note
tree alpha beta gamma beta alpha tree beta beta alpha link link note alpha
beta
alpha gamma beta link beta vault alpha vault alpha note tree
link
note gamma delta beta note
delta beta tree beta beta
link delta gamma delta tree alpha alpha
alpha gamma note gamma vault beta
beta
gamma
vault delta
link link
alpha
note beta beta
beta
note tree beta
link
delta link tree beta delta
alpha note delta vault tree alpha alpha
beta alpha vault
link link tree beta
tree
note gamma link gamma tree beta gamma note vault gamma
vault delta note delta gamma tree
alpha gamma link vault
beta vault vault alpha vault vault alpha tree beta delta beta alpha tree alpha vault vault
tree note gamma note
note gamma gamma beta alpha alpha delta delta
link tree vault beta alpha beta note delta gamma delta note beta delta
alpha delta beta
delta link link vault
delta alpha vault note delta gamma beta note gamma
tree beta note link tree tree
alpha tree vault link tree beta
note beta gamma note
vault
beta
tree vault link gamma tree
delta
link
note note gamma
gamma link
beta
beta delta
beta link vault note link beta
gamma tree
tree
note vault tree alpha gamma link tree link link
note link tree
alpha link delta vault
beta
alpha tree delta
alpha tree gamma tree tree note link alpha note tree beta beta alpha
alpha
vault vault gamma tree tree link beta link delta beta
vault tree tree tree vault note beta delta gamma alpha tree tree
delta alpha
gamma beta link
tree vault
alpha link beta note
delta beta note vault tree beta alpha vault link alpha note
beta link
tree
beta delta
beta tree delta vault gamma vault tree delta link tree
beta
vault
gamma beta
gamma
gamma delta tree beta gamma note alpha vault link tree gamma alpha beta
alpha
tree beta beta beta tree delta
tree beta tree gamma link delta
delta
alpha alpha link tree vault link link
beta note beta tree note delta delta link delta
gamma
vault
alpha delta tree
vault alpha link delta
alpha link link tree delta
beta alpha alpha alpha
gamma alpha link delta
alpha vault tree
beta tree alpha delta link delta tree delta link tree
note delta note
gamma note
vault beta delta vault note gamma link tree
vault note link tree note gamma
alpha delta tree alpha note
alpha beta
alpha link alpha
vault
delta tree link beta gamma gamma delta link beta link tree tree vault
beta
tree gamma delta vault
tree note
gamma vault
alpha beta gamma
beta
delta note link beta delta vault vault tree
beta
link tree link tree link link vault vault beta vault note alpha link delta link gamma gamma delta
beta delta alpha gamma link
beta alpha vault alpha
note alpha gamma note link tree delta alpha beta note
delta gamma
note
note delta note delta alpha alpha
note note note
delta vault vault beta
alpha gamma vault delta gamma note
alpha note note delta vault tree delta delta tree link
vault alpha link gamma note alpha vault note alpha
alpha
gamma tree
link
gamma beta gamma
vault gamma link delta beta tree link
vault vault
tree delta link
link vault note link gamma beta delta gamma vault
delta delta alpha alpha alpha delta vault gamma vault tree delta
tree beta note note alpha
link alpha delta gamma delta link alpha
gamma tree alpha
alpha link delta
beta delta alpha
gamma
alpha link tree
alpha link gamma vault tree
tree vault tree beta gamma
beta beta note link note vault
beta delta tree delta
tree tree link link alpha beta delta note tree beta link note delta gamma
beta vault
gamma delta link gamma vault gamma tree
vault
note delta tree note
delta gamma alpha link
delta vault gamma link note beta beta
link
tree tree link alpha tree gamma link vault delta gamma vault link tree gamma beta note beta note
delta beta delta gamma alpha
gamma alpha note
delta tree beta alpha tree gamma gamma
alpha
link delta
link alpha tree gamma tree
link beta
beta
note beta beta delta beta
gamma
alpha beta
tree link note
link gamma link vault alpha delta alpha beta alpha link delta
link alpha link
alpha note
note alpha delta note delta delta note vault beta delta delta delta beta link vault beta tree link gamma link
vault
beta delta tree alpha tree delta tree delta link alpha gamma beta vault
tree note beta gamma note note alpha tree delta tree beta gamma note delta vault beta alpha
alpha
tree alpha note beta link delta link tree vault beta link beta
link
beta gamma alpha note vault link beta
gamma gamma beta link delta delta
vault tree delta
gamma beta
gamma
vault delta beta alpha note delta vault gamma note note note tree
delta
link
delta delta alpha gamma alpha
tree delta alpha vault tree link tree
delta link gamma vault gamma vault tree note delta vault tree
note alpha note alpha alpha
vault
gamma tree alpha
gamma vault link alpha vault delta delta beta delta
gamma tree
delta delta
gamma vault tree
beta vault delta
vault beta note gamma tree alpha vault tree vault
tree note link gamma
link tree
delta tree tree gamma
link vault link
tree delta
beta
gamma
vault tree
vault tree delta delta alpha link
gamma
note
gamma
beta tree note
alpha
vault tree link link vault beta gamma
tree note gamma delta gamma tree gamma
tree delta beta
vault gamma vault tree vault link delta
delta beta
note
note gamma
beta gamma
beta gamma alpha delta link gamma
beta gamma gamma link
beta
note note vault
vault gamma note beta
vault
vault delta link
link note gamma vault beta beta delta link link tree alpha gamma note gamma delta note note delta link
alpha link alpha note tree vault
delta delta alpha
vault
gamma gamma beta gamma
gamma vault alpha note tree beta
gamma note
gamma note gamma beta
gamma alpha
gamma tree
link delta gamma link alpha tree vault beta vault tree delta
tree beta beta tree tree note link delta
link alpha beta vault
link
gamma delta link gamma alpha alpha
alpha link alpha
note
tree tree note gamma gamma tree beta
vault beta
beta alpha alpha delta vault alpha delta
alpha vault note delta tree vault
vault vault note
tree tree gamma delta delta
delta note note note vault gamma gamma beta alpha link delta link note tree vault gamma link tree
delta
vault vault tree vault note
alpha vault alpha alpha beta alpha vault
gamma alpha delta note gamma note
link
note
note gamma
link
vault alpha link gamma
beta link alpha delta delta gamma link link tree beta alpha
tree
alpha delta tree link link note beta beta note
note note vault tree
beta beta
delta delta link delta beta alpha alpha delta beta
link delta
link
beta
note alpha beta beta tree alpha note gamma link gamma beta delta alpha
link
delta beta alpha tree
alpha
gamma gamma link tree
note alpha note delta gamma
note vault
beta alpha beta delta beta vault alpha gamma
delta note link link link
gamma tree beta gamma note alpha
beta delta gamma note delta link vault delta vault delta note beta beta alpha gamma tree link beta beta beta vault tree
delta link vault beta gamma gamma note beta delta note
link gamma vault
link
beta tree beta vault
vault
delta tree gamma link beta beta vault
delta
vault vault gamma beta note link gamma note link beta beta delta tree note gamma gamma
gamma gamma beta note alpha note alpha alpha link link vault tree gamma tree gamma
vault
vault beta
link
note delta link vault gamma
note note note delta vault vault
alpha note
delta
alpha delta delta tree gamma
beta gamma delta delta
vault link note vault gamma link gamma beta delta vault vault
alpha note beta alpha note beta
gamma delta vault alpha vault note alpha link alpha link alpha alpha link tree alpha link
beta note gamma tree vault alpha alpha gamma link
alpha delta beta beta vault
link delta
beta
tree
delta vault
alpha
note delta alpha vault alpha
vault tree gamma tree gamma delta delta link alpha gamma tree gamma vault note alpha note beta gamma
gamma delta
beta vault beta tree tree delta tree vault note tree gamma
alpha
gamma
delta alpha note
note alpha link
alpha tree tree beta note beta alpha tree tree alpha link alpha tree beta gamma beta note gamma note tree delta beta vault
vault note alpha vault vault tree tree link
gamma delta
note
delta note vault
vault delta tree
alpha note beta vault vault note
alpha beta
beta vault
vault
tree
note delta vault
gamma vault beta delta tree link beta vault tree note note tree delta
note delta link gamma note gamma tree tree delta tree
tree tree link note gamma
delta link
gamma delta beta
note link link
beta tree vault alpha tree vault beta tree
link gamma vault vault vault vault
alpha delta tree vault
vault link note alpha
vault
alpha note beta delta
alpha delta
gamma
gamma delta link gamma tree note note note link gamma vault alpha tree link alpha
vault note vault vault link note
delta 