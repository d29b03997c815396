const sheet = await Assets.load("GAL/GAL_s04.json");
const sprite = new AnimatedSprite(sheet.animations["GAL/s04g00"]);
sprite.position.set(32, 240);
sprite.animationSpeed = 1000 / 60 / sheet.data.frames[0].duration;
sprite.play();
app.stage.addChild(sprite);
